/*
 * Checks UTF-8 and UTF-16 conversion through MultiByteToWideChar and WideCharToMultiByte against
 * fixed tables of well- and ill-formed input, an independent encoder for every scalar value, and
 * random inputs. ToUtf16 and ToUtf8 size the output with a first call and fill it with a second,
 * while Mb and Wc capture the result and last error of a single call. In lenient mode ill-formed
 * input must become one U+FFFD per maximal subpart, and under the strict flags it must fail with
 * ERROR_NO_UNICODE_TRANSLATION. Argument errors, buffer limits and terminator counting are checked
 * separately.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pal/unicode.h"

namespace {

// Set before a call so that the last error read afterwards belongs to that call alone.
constexpr DWORD kPoison = 0xdeadbeef;

// Non-strict conversion of exactly the given bytes (no terminator).
std::u16string ToUtf16(const std::string& bytes, DWORD flags = 0) {
    // With no output buffer the call returns the units needed. An empty string has length 0, which
    // is refused as an invalid argument, so n is 0 and the result is empty.
    const int n = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()),
                                      nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    if (n > 0) {
        const int written = MultiByteToWideChar(CP_UTF8, flags, bytes.data(),
                                                static_cast<int>(bytes.size()), out.data(), n);
        EXPECT_EQ(written, n);
    }
    return out;
}

std::string ToUtf8(const std::u16string& units, DWORD flags = 0) {
    // Same two-call sizing for the other direction.
    const int n = WideCharToMultiByte(CP_UTF8, flags, units.data(), static_cast<int>(units.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    if (n > 0) {
        const int written = WideCharToMultiByte(CP_UTF8, flags, units.data(),
                                                static_cast<int>(units.size()), out.data(), n,
                                                nullptr, nullptr);
        EXPECT_EQ(written, n);
    }
    return out;
}

// Independent oracle: the one well-formed UTF-8 form of a scalar value.
std::string EncodeScalar(std::uint32_t cp) {
    // Picks the length by range: U+00E9 is below 0x800, giving 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80
    // | (0xE9 & 0x3F) = 0xA9. Surrogates and values above 0x10FFFF are not refused here; the
    // callers skip them.
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

std::u16string EncodeScalar16(std::uint32_t cp) {
    // Above the BMP, the value less 0x10000 splits into ten high and ten low bits: U+1F600 gives
    // 0xF600, so 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
    cp -= 0x10000;
    return {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
}

// utf16 is the lenient result; wellFormed says whether the strict flag must accept the input.
struct DecodeCase {
    const char* name;
    std::string utf8;
    std::u16string utf16;
    bool wellFormed;
};

// One replacement character; each ill-formed case repeats it once per maximal subpart.
const std::u16string R(1, u'\uFFFD');

std::vector<DecodeCase> DecodeCases() {
    // Bytes that can never start a sequence (C0, F5, FF), or that break one early, are each
    // replaced alone. E0 must be followed by A0–BF, so E0 80 AF gives three replacements, while a
    // valid prefix cut short, such as E4 B8 or F0 9F 98, counts as one.
    return {
        {"ascii", "abc", u"abc", true},
        {"two bytes", "\xC3\xA9", u"\u00E9", true},
        {"three bytes", "\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587", true},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"highest scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
        {"embedded zero is a character", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
        {"ascii run broken inside a block", "abcdefg\xC3\xA9hijklmnopq", u"abcdefg\u00E9hijklmnopq", true},
        {"overlong two bytes", "\xC0\xAF", R + R, false},
        {"overlong three bytes", "\xE0\x80\xAF", R + R + R, false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", R + R + R + R, false},
        {"encoded surrogate", "\xED\xA0\x80", R + R + R, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, false},
        {"lead byte F5", "\xF5\x80", R + R, false},
        {"byte FF", "a\xFF" "b", u"a" + R + u"b", false},
        {"stray continuation", "\x80" "a", R + u"a", false},
        {"truncated three bytes at end", "\xE4\xB8", R, false},
        {"truncated four bytes then ascii", "\xF0\x9F\x98x", R + u"x", false},
        {"truncated then new lead", "\xE4\xB8\xE4\xB8\xAD", R + u"\u4E2D", false},
        // The example of maximal subparts in the Unicode standard (table 3-8).
        {"unicode table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         u"a" + R + R + R + u"b" + R + u"c" + R + R + u"d", false},
    };
}

TEST(MultiByteToWideChar, DecodesAndReplacesMaximalSubparts) {
    for (const auto& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToUtf16(c.utf8), c.utf16);

        SetLastError(kPoison);
        const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8.data(),
                                          static_cast<int>(c.utf8.size()), nullptr, 0);
        if (c.wellFormed) {
            EXPECT_EQ(n, static_cast<int>(c.utf16.size()));
            // A successful call leaves the last error as it was.
            EXPECT_EQ(GetLastError(), kPoison);  // untouched on success
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        }
    }
}

TEST(MultiByteToWideChar, TerminatedSourceCountsTheTerminator) {
    WCHAR out[8];
    // Length -1 counts the terminator: "" gives 1, and "ab" plus one three-byte character gives 4.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", -1, nullptr, 0), 1);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xE4\xB8\xAD", -1, nullptr, 0), 4);
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xE4\xB8\xAD", -1, out, 8), 4);
    EXPECT_EQ(std::u16string(out), u"ab\u4E2D");
    // A terminator stops the terminated form before the rest.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\0cd", -1, nullptr, 0), 3);
    // CP_ACP is UTF-8 here.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3\xA9", -1, nullptr, 0), 2);
}

TEST(MultiByteToWideChar, OutputMustFit) {
    WCHAR out[16] = {};
    struct Case {
        const char* src;
        int cch;
        int expected;  // 0: ERROR_INSUFFICIENT_BUFFER
    } cases[] = {
        {"abcdefghij", 10, 10},  // exact fit without terminator (cb given)
        {"abcdefghij", 9, 0},    // fast path must not overrun
        {"\xF0\x9F\x98\x80", 1, 0},  // a surrogate pair needs two units
        {"\xF0\x9F\x98\x80", 2, 2},
        {"\xE4\xB8\xAD\xE4\xB8\xAD", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        SetLastError(kPoison);
        // The length is given without the terminator, so ten bytes need exactly ten units.
        const int n = MultiByteToWideChar(CP_UTF8, 0, c.src, static_cast<int>(std::strlen(c.src)),
                                          out, c.cch);
        EXPECT_EQ(n, c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        }
    }
    // Nothing written past the given size.
    WCHAR guard[12];
    for (auto& u : guard) u = u'#';
    // Eleven letters plus the terminator need 12 units but only 10 are allowed, so the call fails,
    // and units 10 and 11 keep '#'.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdefghijk", -1, guard, 10), 0);
    EXPECT_EQ(guard[10], u'#');
    EXPECT_EQ(guard[11], u'#');
}

struct Outcome {
    int result;
    DWORD error;
};

// Each call is made after the poison so that the error seen is its own.
Outcome Mb(UINT cp, DWORD flags, LPCSTR src, int cb, LPWSTR dst, int cch) {
    SetLastError(kPoison);
    const int r = MultiByteToWideChar(cp, flags, src, cb, dst, cch);
    return {r, GetLastError()};
}

// def and used must stay null for CP_UTF8, as the argument tests require.
Outcome Wc(UINT cp, DWORD flags, LPCWSTR src, int cch, LPSTR dst, int cb, LPCSTR def = nullptr,
           BOOL* used = nullptr) {
    SetLastError(kPoison);
    const int r = WideCharToMultiByte(cp, flags, src, cch, dst, cb, def, used);
    return {r, GetLastError()};
}

TEST(CodePageConversions, RefuseBadArguments) {
    WCHAR wide[4];
    char narrow[4];
    BOOL used = FALSE;
    // Each Mb and Wc call runs while the array is built, in order, and the loop only compares what
    // was captured; a length of 0 is refused, unlike -1.
    const struct {
        const char* name;
        Outcome outcome;
        DWORD error;
    } cases[] = {
        {"mb null source", Mb(CP_UTF8, 0, nullptr, 3, wide, 4), ERROR_INVALID_PARAMETER},
        {"mb zero length", Mb(CP_UTF8, 0, "a", 0, wide, 4), ERROR_INVALID_PARAMETER},
        {"mb length -2", Mb(CP_UTF8, 0, "a", -2, wide, 4), ERROR_INVALID_PARAMETER},
        {"mb negative output size", Mb(CP_UTF8, 0, "a", 1, wide, -1), ERROR_INVALID_PARAMETER},
        {"mb null output with size", Mb(CP_UTF8, 0, "a", 1, nullptr, 4), ERROR_INVALID_PARAMETER},
        {"mb unknown code page", Mb(936, 0, "a", 1, wide, 4), ERROR_INVALID_PARAMETER},
        {"mb unknown flag", Mb(CP_UTF8, 0x1, "a", 1, wide, 4), ERROR_INVALID_FLAGS},
        {"wc null source", Wc(CP_UTF8, 0, nullptr, 1, narrow, 4), ERROR_INVALID_PARAMETER},
        {"wc zero length", Wc(CP_UTF8, 0, u"a", 0, narrow, 4), ERROR_INVALID_PARAMETER},
        {"wc negative output size", Wc(CP_UTF8, 0, u"a", 1, narrow, -5), ERROR_INVALID_PARAMETER},
        {"wc null output with size", Wc(CP_UTF8, 0, u"a", 1, nullptr, 4), ERROR_INVALID_PARAMETER},
        {"wc default char", Wc(CP_UTF8, 0, u"a", 1, narrow, 4, "?"), ERROR_INVALID_PARAMETER},
        {"wc used default", Wc(CP_UTF8, 0, u"a", 1, narrow, 4, nullptr, &used), ERROR_INVALID_PARAMETER},
        {"wc unknown flag", Wc(CP_UTF8, 0x400, u"a", 1, narrow, 4), ERROR_INVALID_FLAGS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.outcome.result, 0);
        EXPECT_EQ(c.outcome.error, c.error);
    }
}

TEST(WideCharToMultiByte, EncodesAndReplacesLoneSurrogates) {
    const std::string R8 = "\xEF\xBF\xBD";
    // Each lone surrogate becomes the three bytes EF BF BD. In "two highs then low" only the first
    // high lacks its low and is replaced, while the second pairs with DE00.
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
        bool wellFormed;
    } cases[] = {
        {"ascii", u"abc", "abc", true},
        {"mixed", u"a\u00E9\u4E2D\U0001F600z", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", true},
        {"ascii run broken", u"abcde\u00E9fghij", "abcde\xC3\xA9" "fghij", true},
        {"lone high then ascii", u"\xD800" u"A", R8 + "A", false},
        {"lone low", u"a\xDC00", "a" + R8, false},
        {"reversed pair", u"\xDC00\xD800", R8 + R8, false},
        {"high at end", u"ab\xDBFF", "ab" + R8, false},
        {"two highs then low", u"\xD83D\xD83D\xDE00", R8 + "\xF0\x9F\x98\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
        SetLastError(kPoison);
        const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.utf16.data(),
                                          static_cast<int>(c.utf16.size()), nullptr, 0, nullptr,
                                          nullptr);
        // Under WC_ERR_INVALID_CHARS only well-formed input gives a size, and only a failure
        // changes the last error.
        EXPECT_EQ(n, c.wellFormed ? static_cast<int>(c.utf8.size()) : 0);
        EXPECT_EQ(GetLastError(), c.wellFormed ? kPoison : ERROR_NO_UNICODE_TRANSLATION);
    }
}

TEST(WideCharToMultiByte, TerminatorAndBufferSize) {
    char out[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"", -1, nullptr, 0, nullptr, nullptr), 1);
    // With -1 the terminator is counted: one three-byte character gives 4, so the buffer of 3
    // below fails.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", -1, nullptr, 0, nullptr, nullptr), 4);
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", -1, out, 4, nullptr, nullptr), 4);
    EXPECT_STREQ(out, "\xE4\xB8\xAD");
    SetLastError(kPoison);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", -1, out, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    SetLastError(kPoison);
    // With an explicit length no terminator is written, yet 8 bytes still do not fit in 7.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abcdefgh", 8, out, 7, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// Every scalar value goes through both directions and matches the oracle.
TEST(CodePageConversions, EveryScalarValueRoundTrips) {
    // Covers all 1,112,064 scalar values, 0x110000 less the 2048 surrogates, in both directions
    // with the strict flags; the ASSERT stops at the first mismatch.
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string utf8 = EncodeScalar(cp);
        const std::u16string utf16 = EncodeScalar16(cp);
        ASSERT_EQ(ToUtf16(utf8, MB_ERR_INVALID_CHARS), utf16) << std::hex << cp;
        ASSERT_EQ(ToUtf8(utf16, WC_ERR_INVALID_CHARS), utf8) << std::hex << cp;
    }
}

// Every two- and three-byte sequence is accepted by the strict decoder exactly when it is the
// well-formed form of the value it spells, and the lenient decoder never loses a valid one.
TEST(MultiByteToWideChar, StrictAcceptsExactlyTheWellFormedSequences) {
    // Any well-formed two- or three-byte sequence decodes to one BMP unit. So n == 1 must hold
    // exactly when the value reaches the minimum for its length and is not a surrogate; a minimum
    // of 0x110000 marks the input ill-formed when the last byte is no continuation.
    auto check = [](const std::string& s, std::uint32_t cp, std::uint32_t minimum) {
        const bool wellFormed = cp >= minimum && !(cp >= 0xD800 && cp <= 0xDFFF);
        const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                          static_cast<int>(s.size()), nullptr, 0);
        return (n == 1) == wellFormed;
    };
    for (unsigned a = 0xC0; a <= 0xDF; ++a)
        for (unsigned b = 0; b < 256; ++b) {
            const std::string s{static_cast<char>(a), static_cast<char>(b)};
            const bool cont = (b & 0xC0) == 0x80;
            // C0 and C1 leads give values below 0x80: C0 AF spells 0x2F, so such sequences are
            // overlong and must be refused.
            const std::uint32_t cp = cont ? ((a & 0x1F) << 6) | (b & 0x3F) : 0;
            ASSERT_TRUE(check(s, cp, cont ? 0x80 : 0x110000)) << std::hex << a << ' ' << b;
        }
    for (unsigned a = 0xE0; a <= 0xEF; ++a)
        for (unsigned b = 0x80; b <= 0xBF; ++b)
            for (unsigned c = 0; c < 256; ++c) {
                const std::string s{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                const bool cont = (c & 0xC0) == 0x80;
                // ED A0 80 spells 0xD800, a surrogate, and E0 80 80 spells 0, which is overlong;
                // both must be refused.
                const std::uint32_t cp = ((a & 0x0F) << 12) | ((b & 0x3F) << 6) | (c & 0x3F);
                ASSERT_TRUE(check(s, cp, cont ? 0x800 : 0x110000))
                    << std::hex << a << ' ' << b << ' ' << c;
            }
}

TEST(CodePageConversions, LargeMixedTextRoundTrips) {
    std::mt19937 rng(7);
    std::u16string text;
    // Each piece is appended up to its terminator until the text holds at least 3 << 20 =
    // 3,145,728 units.
    const char16_t pieces[][8] = {u"abcdefg", u"\u4E2D\u6587\u5B57", u"\U0001F600", u"\u00E9\u00E8", u" 0123 "};
    while (text.size() < (3u << 20)) text += pieces[rng() % 5];
    const std::string utf8 = ToUtf8(text, WC_ERR_INVALID_CHARS);
    // Every piece except the ASCII ones needs more bytes than units, so the UTF-8 form is longer.
    EXPECT_GT(utf8.size(), text.size());
    EXPECT_EQ(ToUtf16(utf8, MB_ERR_INVALID_CHARS), text);
}

// A buffer with room for the longest possible result takes another road through the conversions
// than one of the exact size; both must give the same units for any input, ill-formed included.
TEST(CodePageConversions, RoomyAndExactBuffersGiveTheSameResult) {
    std::mt19937 rng(17);
    // The pools hold the edges of each encoding length plus surrogates and invalid bytes, so the
    // inputs are often ill-formed.
    const char16_t unitPool[] = {u'a', u'Z', u' ', 0x7F, 0x80, 0x7FF, 0x800, 0x4E2D, 0xD7FF, 0xD800,
                                 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    const unsigned char bytePool[] = {'a', ' ', 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE4, 0xB8, 0xAD,
                                      0xED, 0xA0, 0xF0, 0x90, 0xF4, 0x8F, 0xF5, 0xFF};
    // 3000 rounds, each of 1 to 40 pooled items with ASCII runs mixed in.
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = rng() % 40 + 1;
        std::u16string wide;
        std::string narrow;
        for (std::size_t k = 0; k < length; ++k) {
            // Runs of ASCII now and then, so the block paths are taken too.
            if (rng() % 4 == 0) {
                wide.append(rng() % 12, u'x');
                narrow.append(rng() % 20, 'y');
            }
            wide.push_back(unitPool[rng() % std::size(unitPool)]);
            narrow.push_back(static_cast<char>(bytePool[rng() % std::size(bytePool)]));
        }
        const int wideLength = static_cast<int>(wide.size());
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
        // Each UTF-16 unit gives at most three bytes (a pair gives four bytes for two units, and a
        // lone surrogate three for its replacement), so roomy always has space.
        std::string exact(static_cast<std::size_t>(bytes), '\0'), roomy(wide.size() * 3, '\0');
        ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, exact.data(), bytes, nullptr, nullptr),
                  bytes);
        ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, roomy.data(),
                                      static_cast<int>(roomy.size()), nullptr, nullptr),
                  bytes);
        // Only the leading part of roomy is compared, since the rest stays zero.
        EXPECT_EQ(roomy.substr(0, exact.size()), exact) << round;

        const int narrowLength = static_cast<int>(narrow.size());
        const int units = MultiByteToWideChar(CP_UTF8, 0, narrow.data(), narrowLength, nullptr, 0);
        // Each byte gives at most one unit (a four-byte sequence gives two units), so
        // narrow.size() units are always enough.
        std::u16string exactWide(static_cast<std::size_t>(units), u'\0'), roomyWide(narrow.size(), u'\0');
        ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, narrow.data(), narrowLength, exactWide.data(), units), units);
        ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, narrow.data(), narrowLength, roomyWide.data(), narrowLength),
                  units);
        EXPECT_EQ(roomyWide.substr(0, exactWide.size()), exactWide) << round;
    }
}

}  // namespace
