/*
 * Tests the helpers of certs/encodings.h: UTF-8 and UTF-16 conversion (lenient and strict), Base64
 * with line-break and padding flags, hex text to and from bytes with optional reversal, in-place
 * byte reversal, and splitting of "||"-separated lists. The operations hand back buffers allocated
 * with array new, which each test passes to Owned so delete[] frees them. Refused calls are
 * checked against sentinel outputs (pointer 0x1, length 7) to prove nothing was written. The
 * replaced array new and delete, steered by a thread-local flag, let the last test fail one
 * allocation and expect E_OUTOFMEMORY. Seeded mt19937 data and OpenSSL's EVP_EncodeBlock give
 * repeatable reference results.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "certs/encodings.h"

// The operations allocate with the non-throwing array new; the tests make the next such
// allocation fail to reach the out-of-memory paths.
namespace {
// One-shot switch: the nothrow array new clears it when it fails, so exactly one allocation fails;
// being thread_local, allocations on other threads never see it.
thread_local bool t_failNextArrayNew = false;
}

// Replaces the nothrow array new for the whole test binary; a size of 0 is mapped to 1 so even an
// empty request gets a non-null pointer and is not mistaken for a failure.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (t_failNextArrayNew) {
        t_failNextArrayNew = false;
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}
// Every array new in this binary takes its memory from malloc, so both array deletes must release
// it with free.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The throwing form is replaced as well, so that arrays made with plain new[] in the tests also
// come from malloc and match the free above.
void* operator new[](std::size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

namespace {

// Deleter with delete[], matching the array new the operations allocate with; Owned takes over
// each buffer an operation returns.
template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};
template <typename T>
using Owned = std::unique_ptr<T[], ArrayDeleter<T>>;

// Keeps the low 8 bits of each 32-bit draw; with a fixed seed the data is the same on every run.
std::vector<BYTE> RandomBytes(std::size_t n, std::mt19937& rng) {
    std::vector<BYTE> v(n);
    for (auto& b : v) b = static_cast<BYTE>(rng());
    return v;
}

// Checks that the reported length excludes the terminator, so it equals strlen of the buffer; the
// owner frees the buffer even when an expectation fails.
std::string Encode(const std::vector<BYTE>& data, DWORD flags) {
    LPSTR text = nullptr;
    int length = -1;
    EXPECT_EQ(Base64EncodeEx(data.data(), static_cast<int>(data.size()), flags, &text, &length), S_OK);
    Owned<char> owner(text);
    EXPECT_EQ(length, static_cast<int>(std::strlen(text)));
    return std::string(text, static_cast<std::size_t>(length));
}

// The size starts at -1 so a call that never writes it shows up. For example, "YWJj" gives 3
// bytes, and data[3] must then be 0.
std::vector<BYTE> Decode(const std::string& text) {
    BYTE* data = nullptr;
    int size = -1;
    EXPECT_EQ(Base64DecodeEx(text.data(), static_cast<int>(text.size()), &data, &size), S_OK);
    Owned<BYTE> owner(data);
    // The buffer has one byte for each character and is zero past the result.
    for (std::size_t i = static_cast<std::size_t>(size); i < text.size(); ++i) EXPECT_EQ(data[i], 0);
    return std::vector<BYTE>(data, data + size);
}

// Characters above 0x7F keep their bit pattern, so "\xFF" becomes byte 255.
std::vector<BYTE> Bytes(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

// ---- UTF-8 and UTF-16 ----

TEST(Utf, EmptyStringsGiveATerminatorOnly) {
    LPSTR utf8 = nullptr;
    int utf8Length = -1;
    // An empty source still succeeds and yields a buffer holding just the terminator, not a null
    // pointer.
    ASSERT_EQ(UTF16ToUTF8(W(""), &utf8, &utf8Length), S_OK);
    Owned<char> owner8(utf8);
    EXPECT_EQ(utf8Length, 0);
    EXPECT_EQ(utf8[0], '\0');

    LPWSTR utf16 = nullptr;
    int utf16Length = -1;
    ASSERT_EQ(UTF8ToUTF16("", &utf16, &utf16Length), S_OK);
    Owned<WCHAR> owner16(utf16);
    EXPECT_EQ(utf16Length, 0);
    EXPECT_EQ(utf16[0], 0);
}

TEST(Utf, NullSourceIsRefusedAndResultUntouched) {
    // The sentinels are never dereferenced; they only show whether the refused call wrote to its
    // outputs. One length is shared by both calls.
    LPSTR utf8 = reinterpret_cast<LPSTR>(0x1);
    LPWSTR utf16 = reinterpret_cast<LPWSTR>(0x1);
    int length = 7;
    EXPECT_EQ(UTF16ToUTF8(nullptr, &utf8, &length), E_POINTER);
    EXPECT_EQ(UTF8ToUTF16(nullptr, &utf16, &length), E_POINTER);
    EXPECT_EQ(utf8, reinterpret_cast<LPSTR>(0x1));
    EXPECT_EQ(utf16, reinterpret_cast<LPWSTR>(0x1));
    EXPECT_EQ(length, 7);
}

// Each pair is checked in both directions. Lengths are counted in code units: U+1F600 is 4 UTF-8
// bytes and 2 UTF-16 units.
TEST(Utf, ConvertsBothWays) {
    const struct {
        const char* utf8;
        const WCHAR* utf16;
    } cases[] = {
        {"abc", W("abc")},
        {"\xE4\xB8\xAD\xE6\x96\x87 CN=Test", W("\u4E2D\u6587 CN=Test")},
        {"\xF0\x9F\x98\x80", W("\U0001F600")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        LPWSTR utf16 = nullptr;
        int units = -1;
        ASSERT_EQ(UTF8ToUTF16(c.utf8, &utf16, &units), S_OK);
        Owned<WCHAR> owner16(utf16);
        EXPECT_EQ(std::u16string(utf16), std::u16string(c.utf16));
        EXPECT_EQ(units, static_cast<int>(std::u16string(c.utf16).size()));

        LPSTR utf8 = nullptr;
        int bytes = -1;
        ASSERT_EQ(UTF16ToUTF8(c.utf16, &utf8, &bytes), S_OK);
        Owned<char> owner8(utf8);
        EXPECT_STREQ(utf8, c.utf8);
        EXPECT_EQ(bytes, static_cast<int>(std::strlen(c.utf8)));
    }
}

// The strict conversion takes what the lenient one takes unchanged and refuses, with
// ERROR_NO_UNICODE_TRANSLATION as a status, every input the lenient one would replace.
TEST(Utf, StrictConversionRefusesIllFormedInput) {
    const struct {
        const char* utf8;
        const WCHAR* utf16;  // null: refused
    } cases[] = {
        {"", W("")},
        {"a\xE4\xB8\xAD\xF0\x9F\x98\x80", W("a\u4E2D\U0001F600")},
        {"\xEF\xBF\xBD", W("\uFFFD")},  // a replacement character the page really wrote
        {"a\xED\xA0\x80" "b", nullptr},  // an encoded lone surrogate, as an engine passes one
        {"\xED\xA0\xBD\xED\xB8\x80", nullptr},  // a surrogate pair encoded half by half
        {"\xC0\x80", nullptr},            // overlong zero
        {"\xE4\xB8", nullptr},            // cut sequence at the end
        {"\xFF", nullptr},
        {"\xF4\x90\x80\x80", nullptr},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.utf8)));
        LPWSTR utf16 = nullptr;
        int units = -1;
        const HRESULT hr = UTF8ToUTF16Strict(c.utf8, &utf16, &units);
        // The owner is taken even on refusal; a refused call must leave the pointer null, so there
        // is nothing to free.
        Owned<WCHAR> owner16(utf16);
        if (!c.utf16) {
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
            EXPECT_EQ(utf16, nullptr);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(std::u16string(utf16), std::u16string(c.utf16));
        EXPECT_EQ(units, static_cast<int>(std::u16string(c.utf16).size()));
    }
}

TEST(Utf, IllFormedInputIsAcceptedWithReplacements) {
    LPWSTR utf16 = nullptr;
    int units = -1;
    // Lenient replacement is per byte: the overlong "\xC0\xAF" gives two U+FFFD and the cut
    // "\xE4\xB8" at the end gives one, so a, FFFD, FFFD, b, FFFD makes 5 units.
    ASSERT_EQ(UTF8ToUTF16("a\xC0\xAF" "b\xE4\xB8", &utf16, &units), S_OK);
    Owned<WCHAR> owner16(utf16);
    EXPECT_EQ(std::u16string(utf16), u"a\uFFFD\uFFFDb\uFFFD");
    EXPECT_EQ(units, 5);

    LPSTR utf8 = nullptr;
    int bytes = -1;
    // A lone high surrogate before the terminator becomes U+FFFD, 3 bytes EF BF BD, which with 'x'
    // makes 4.
    const WCHAR lone[] = {u'x', 0xD800, 0};
    ASSERT_EQ(UTF16ToUTF8(lone, &utf8, &bytes), S_OK);
    Owned<char> owner8(utf8);
    EXPECT_STREQ(utf8, "x\xEF\xBF\xBD");
    EXPECT_EQ(bytes, 4);
}

TEST(Utf, EmbeddedZeroEndsTheText) {
    const char narrow[] = "ab\0cd";
    LPWSTR utf16 = nullptr;
    int units = -1;
    // Conversion stops at the first zero, so "cd" after it is never read and the count is 2.
    ASSERT_EQ(UTF8ToUTF16(narrow, &utf16, &units), S_OK);
    Owned<WCHAR> owner16(utf16);
    EXPECT_EQ(units, 2);
    EXPECT_EQ(std::u16string(utf16), u"ab");

    const WCHAR wide[] = W("x\0y");
    LPSTR utf8 = nullptr;
    int bytes = -1;
    ASSERT_EQ(UTF16ToUTF8(wide, &utf8, &bytes), S_OK);
    Owned<char> owner8(utf8);
    EXPECT_EQ(bytes, 1);
}

TEST(Utf, LargeMixedTextRoundTrips) {
    // Grows past 4,194,304 units. Each repeat holds U+20000, a surrogate pair that becomes 4 UTF-8
    // bytes, and CJK characters of 3 bytes each, so the UTF-8 side runs to many megabytes.
    std::u16string text;
    while (text.size() < (4u << 20)) text += u"\u8BC1\u4E66 certificate \u7B7E\u540D\U00020000 ";
    LPSTR utf8 = nullptr;
    int bytes = -1;
    ASSERT_EQ(UTF16ToUTF8(text.c_str(), &utf8, &bytes), S_OK);
    Owned<char> owner8(utf8);
    EXPECT_EQ(static_cast<std::size_t>(bytes), std::strlen(utf8));

    LPWSTR utf16 = nullptr;
    int units = -1;
    ASSERT_EQ(UTF8ToUTF16(utf8, &utf16, &units), S_OK);
    Owned<WCHAR> owner16(utf16);
    EXPECT_EQ(static_cast<std::size_t>(units), text.size());
    // EXPECT_TRUE on == keeps a failure from printing megabytes of text.
    EXPECT_TRUE(std::u16string(utf16) == text);
}

// ---- Base64 ----

TEST(Base64Encode, KnownTexts) {
    // Flags 2 give one line with padding; 3 also drops the '=' padding, so "ab" gives "YWI"
    // instead of "YWI=". Empty data gives empty text under any flags.
    const struct {
        std::string data;
        DWORD flags;
        std::string text;
    } cases[] = {
        {"abc", 2, "YWJj"},
        {"ab", 2, "YWI="},
        {"a", 2, "YQ=="},
        {"ab", 3, "YWI"},
        {"a", 3, "YQ"},
        {"", 2, ""},
        {"", 0, ""},
        {"\xFF\xFF\xFE", 2, "///+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Encode(Bytes(c.data), c.flags), c.text);
    }
}

TEST(Base64Encode, OneLineWithFlag2) {
    // 1000 bytes make 333 full groups and 1 left-over byte: 334 × 4 = 1336 characters, and the
    // last group, holding one byte, ends in "==".
    const std::string text = Encode(std::vector<BYTE>(1000, 0), BASE64_FLAG_NOCRLF);
    EXPECT_EQ(text.size(), 1336u);
    EXPECT_EQ(text.substr(1334), "==");
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

// Without flag 2 the text is cut into lines of 76 characters joined by CR LF, never ending in
// a break; a remainder group after a full last line starts a line of its own.
TEST(Base64Encode, LineBreaksEvery76Characters) {
    std::mt19937 rng(3);
    // 57 bytes encode to exactly 76 characters, so 57, 114 and 171 fill whole lines, while 58 and
    // 115 spill one group onto a new line.
    for (std::size_t n : {0, 1, 56, 57, 58, 59, 113, 114, 115, 171, 1000}) {
        SCOPED_TRACE(n);
        const std::vector<BYTE> data = RandomBytes(n, rng);
        for (DWORD pad : {0u, BASE64_FLAG_NOPAD}) {
            const std::string broken = Encode(data, pad);
            const std::string line = Encode(data, pad | BASE64_FLAG_NOCRLF);
            std::string joined;
            std::size_t start = 0;
            for (;;) {
                // Cuts the broken text at each CR LF: every piece before a break must be exactly
                // 76 long, the last at most 76, and the pieces joined must equal the one-line
                // text.
                const std::size_t end = broken.find("\r\n", start);
                const std::string piece = broken.substr(start, end - start);
                if (end != std::string::npos) {
                    EXPECT_EQ(piece.size(), 76u);
                }
                EXPECT_LE(piece.size(), 76u);
                joined += piece;
                if (end == std::string::npos) break;
                start = end + 2;
            }
            EXPECT_EQ(joined, line);
            // Decoding refuses a zero length, so the empty encoding is decoded as "=", which
            // yields no bytes.
            EXPECT_EQ(Decode(broken.empty() ? "=" : broken), data);
        }
    }
}

TEST(Base64Encode, MatchesOpenSslForEveryLengthUpTo300) {
    std::mt19937 rng(1);
    for (std::size_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        const std::vector<BYTE> data = RandomBytes(n, rng);
        // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL and returns the
        // count without the NUL. For n = 4 the buffer is 9 and 8 characters are kept.
        std::string expected(4 * ((n + 2) / 3) + 1, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                            data.data(), static_cast<int>(n));
        expected.resize(static_cast<std::size_t>(written));
        EXPECT_EQ(Encode(data, BASE64_FLAG_NOCRLF), expected);

        // The unpadded form is the reference text with its trailing '=' removed, which is what the
        // no-padding flag must produce.
        std::string unpadded = expected;
        while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
        EXPECT_EQ(Encode(data, BASE64_FLAG_NOCRLF | BASE64_FLAG_NOPAD), unpadded);
        // Skipped at n = 0 because decoding an empty text is refused with E_FAIL.
        if (n > 0) {
            EXPECT_EQ(Decode(expected), data);
            EXPECT_EQ(Decode(unpadded), data);
        }
    }
}

TEST(Base64Encode, RefusedArguments) {
    const BYTE data[3] = {1, 2, 3};
    LPSTR text = reinterpret_cast<LPSTR>(0x1);
    int length = 7;
    // 4n must stay within INT_MAX; the size is refused before the data is read.
    EXPECT_EQ(Base64EncodeEx(data, 536870912, BASE64_FLAG_NOCRLF, &text, &length), E_FAIL);
    EXPECT_EQ(Base64EncodeEx(data, INT_MAX, BASE64_FLAG_NOCRLF, &text, &length), E_FAIL);
    // A negative size gets E_INVALIDARG, unlike the oversized ones' E_FAIL; across all five calls
    // the outputs keep their sentinels.
    EXPECT_EQ(Base64EncodeEx(data, -1, BASE64_FLAG_NOCRLF, &text, &length), E_INVALIDARG);
    EXPECT_EQ(Base64EncodeEx(nullptr, 3, BASE64_FLAG_NOCRLF, &text, &length), E_POINTER);
    EXPECT_EQ(Base64EncodeEx(data, 3, BASE64_FLAG_NOCRLF, nullptr, &length), E_POINTER);
    EXPECT_EQ(text, reinterpret_cast<LPSTR>(0x1));
    EXPECT_EQ(length, 7);
}

TEST(Base64Decode, KnownTexts) {
    const struct {
        const char* name;
        std::string text;
        std::string data;
    } cases[] = {
        {"plain", "YWJj", "abc"},
        {"blank inside", "YW Jj", "abc"},
        {"line break after", "YWJj\r\n", "abc"},
        {"extra padding", "YWJj====", "abc"},
        {"no padding, three characters", "YWI", "ab"},
        {"no padding, two characters", "YQ", "a"},
        {"lone character gives nothing", "YWJjY", "abc"},
        {"only padding", "====", ""},
        {"padding in the middle is skipped", "YQ==YWI=", "a\x06\x16"},
        {"high bytes are skipped", "Y\x80W\xFFJj", "abc"},
        {"zero at a group boundary stops", std::string("YWJj\0YWJj", 9), "abc"},
        {"zero at the start stops", std::string("\0YWJj", 5), ""},
        {"zero inside a group is skipped", std::string("YW\0Jj", 5), "abc"},
        {"zero after a skipped character is inside a group", std::string("YWJj\n\0YWJj", 10), "abcabc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Decode also checks that the bytes past the result are zero, so "only padding" must give
        // size 0 with all four bytes zero.
        EXPECT_EQ(Decode(c.text), Bytes(c.data));
    }
}

// The length bounds the read even without a terminator (checked by the sanitizer build).
TEST(Base64Decode, NeverReadsPastTheLength) {
    for (int length = 1; length <= 12; ++length) {
        // The buffer is exactly length bytes and has no terminator, so any read past the length
        // leaves the allocation.
        std::unique_ptr<char[]> exact(new char[static_cast<std::size_t>(length)]);
        std::memcpy(exact.get(), "YWJjYWJjYWJj", static_cast<std::size_t>(length));
        BYTE* data = nullptr;
        int size = -1;
        ASSERT_EQ(Base64DecodeEx(exact.get(), length, &data, &size), S_OK);
        Owned<BYTE> owner(data);
        const int tail[4] = {0, 0, 1, 2};
        // Each full 4 characters give 3 bytes; a remainder of 2 or 3 characters gives 1 or 2, and
        // a remainder of 1 gives none. Length 10 gives 2 × 3 + 1 = 7.
        EXPECT_EQ(size, length / 4 * 3 + tail[length % 4]);
    }
}

TEST(Base64Decode, RefusedArguments) {
    BYTE* data = reinterpret_cast<BYTE*>(0x1);
    int size = 7;
    // Zero and negative lengths both give E_FAIL here, where the encoder answers a negative size
    // with E_INVALIDARG.
    EXPECT_EQ(Base64DecodeEx("YWJj", 0, &data, &size), E_FAIL);
    EXPECT_EQ(Base64DecodeEx("YWJj", -4, &data, &size), E_FAIL);
    EXPECT_EQ(Base64DecodeEx(nullptr, 4, &data, &size), E_POINTER);
    EXPECT_EQ(Base64DecodeEx("YWJj", 4, nullptr, &size), E_POINTER);
    EXPECT_EQ(data, reinterpret_cast<BYTE*>(0x1));
    EXPECT_EQ(size, 7);
}

TEST(Base64, LargeRandomDataRoundTrips) {
    std::mt19937 rng(5);
    // 3,145,730 bytes leave a 2-byte remainder, so the padded tail is covered; flags 0 to 3
    // combine line breaks and padding on and off.
    const std::vector<BYTE> data = RandomBytes((3u << 20) + 2, rng);
    for (DWORD flags : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(Decode(Encode(data, flags)), data);
    }
}

// ---- Hex and byte order ----

std::u16string ToHex(const std::vector<BYTE>& data, int reverse) {
    LPWSTR text = nullptr;
    // The reverse argument is passed through unchanged, and the result is read up to its
    // terminator.
    EXPECT_EQ(ConvertBinaryDataToString(data.data(), static_cast<int>(data.size()), reverse, &text), S_OK);
    Owned<WCHAR> owner(text);
    return std::u16string(text);
}

TEST(Hex, BinaryToText) {
    // With reversal the bytes are written last to first, and the hex digits come out in lower
    // case.
    EXPECT_EQ(ToHex({0x01, 0xAB}, 1), u"ab01");
    EXPECT_EQ(ToHex({0x01, 0xAB}, 0), u"01ab");
    EXPECT_EQ(ToHex({0x01, 0xAB}, 2), u"01ab");  // only 1 reverses
    EXPECT_EQ(ToHex({0x00, 0xFF, 0x10}, 0), u"00ff10");
    EXPECT_EQ(ToHex({}, 1), u"");
}

TEST(Hex, TextToBinary) {
    // The text's first digit pair is the most significant and the bytes come out reversed, so
    // "01AB" gives AB 01. An odd last digit is dropped: "1AB" gives 1A, and "F" gives nothing.
    const struct {
        const WCHAR* text;
        std::vector<BYTE> bytes;
    } cases[] = {
        {W("01AB"), {0xAB, 0x01}},
        {W("01ab"), {0xAB, 0x01}},
        {W("1AB"), {0x1A}},
        {W("F"), {}},
        {W(""), {}},
        {W("00112233445566778899aAbBcCdDeEfF"),
         {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::u16string(c.text).size()));
        BYTE* data = nullptr;
        int size = -1;
        ASSERT_EQ(ConvertStringToBinaryData(c.text, &data, &size), S_OK);
        Owned<BYTE> owner(data);
        ASSERT_EQ(size, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(std::vector<BYTE>(data, data + size), c.bytes);
        // The result is followed by four zero bytes, which for an empty result is the whole
        // buffer.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(data[size + i], 0) << "slack byte " << i;
    }
}

// Only ASCII hex digits are accepted: blanks, separators, a 0x prefix, a sign, full-width or
// Arabic-Indic digits and a null text all give E_INVALIDARG with the outputs untouched.
TEST(Hex, TextOutsideTheDigitsIsRefused) {
    const WCHAR fullwidthZero[] = {0xFF10, u'1', 0};
    const WCHAR* cases[] = {W(" 01"), W("01 "), W("01:AB"), W("0x01"), W("0g"), W("-1"), fullwidthZero,
                            W("\u0660\u0661"), nullptr};
    for (const WCHAR* text : cases) {
        BYTE* data = reinterpret_cast<BYTE*>(0x1);
        int size = 7;
        EXPECT_EQ(ConvertStringToBinaryData(text, &data, &size), E_INVALIDARG);
        EXPECT_EQ(data, reinterpret_cast<BYTE*>(0x1));
        EXPECT_EQ(size, 7);
    }
}

// Writing with reversal 1 and parsing, which reverses as well, gives back the original bytes; the
// text always has an even number of digits, so nothing is dropped.
TEST(Hex, ReversedTextRoundTrips) {
    std::mt19937 rng(9);
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::vector<BYTE> bytes = RandomBytes(n, rng);
        const std::u16string text = ToHex(bytes, 1);
        BYTE* data = nullptr;
        int size = -1;
        ASSERT_EQ(ConvertStringToBinaryData(text.c_str(), &data, &size), S_OK);
        Owned<BYTE> owner(data);
        EXPECT_EQ(std::vector<BYTE>(data, data + size), bytes);
    }
}

TEST(Hex, RefusedArguments) {
    const BYTE data[2] = {1, 2};
    LPWSTR text = reinterpret_cast<LPWSTR>(0x1);
    EXPECT_EQ(ConvertBinaryDataToString(nullptr, 2, 0, &text), E_POINTER);
    EXPECT_EQ(ConvertBinaryDataToString(data, -1, 0, &text), E_INVALIDARG);
    EXPECT_EQ(ConvertBinaryDataToString(data, 2, 0, nullptr), E_POINTER);
    EXPECT_EQ(text, reinterpret_cast<LPWSTR>(0x1));
    // Both outputs null is refused before the text is parsed.
    EXPECT_EQ(ConvertStringToBinaryData(W("01"), nullptr, nullptr), E_POINTER);
}

TEST(SwapByteOrder, ReversesInPlace) {
    const std::vector<std::vector<BYTE>> cases = {{}, {7}, {1, 2}, {1, 2, 3}, {1, 2, 3, 4}};
    for (const auto& c : cases) {
        std::vector<BYTE> v = c;
        SwapByteOrder(v.data(), static_cast<int>(v.size()));
        EXPECT_EQ(v, std::vector<BYTE>(c.rbegin(), c.rend()));
    }
    BYTE one = 9;
    SwapByteOrder(&one, -3);  // a negative count changes nothing
    EXPECT_EQ(one, 9);
    // A null buffer with a positive count is expected to return without touching memory.
    SwapByteOrder(nullptr, 4);
}

// ---- Splitting ----

TEST(SplitStrings, TakesElementsUntilAnEmptyOne) {
    // "||" separates elements, and the first empty element ends the list: "A||||B" stops after A.
    // In "A|||B" the first pair is taken, leaving "|B", and a single '|' is ordinary text.
    const struct {
        const WCHAR* source;
        WideStringList elements;
    } cases[] = {
        {W("A||B||C"), {u"A", u"B", u"C"}},
        {W("A||"), {u"A"}},
        {W("A||||B"), {u"A"}},
        {W("||A"), {}},
        {W(""), {}},
        {W("A|B"), {u"A|B"}},
        {W("A|||B"), {u"A", u"|B"}},
        {W("|"), {u"|"}},
        {W("\u6D4B\u8BD5 CSP||Second CSP v1.0"), {u"\u6D4B\u8BD5 CSP", u"Second CSP v1.0"}},
    };
    for (const auto& c : cases) {
        WideStringList list;
        SplitStrings(c.source, list);
        EXPECT_EQ(list, c.elements);
    }
}

// Elements are appended after what the list already holds, and a null source adds nothing.
TEST(SplitStrings, AppendsWithoutClearing) {
    WideStringList list = {u"kept"};
    SplitStrings(W("x||y"), list);
    SplitStrings(nullptr, list);
    EXPECT_EQ(list, (WideStringList{u"kept", u"x", u"y"}));
}

// ---- Allocation failures ----

TEST(Encodings, AllocationFailureLeavesNothingBehind) {
    // The sentinels are shared by all cases, so a single stray write by any failing operation
    // shows up at the end.
    LPSTR narrow = reinterpret_cast<LPSTR>(0x1);
    LPWSTR wide = reinterpret_cast<LPWSTR>(0x1);
    BYTE* binary = reinterpret_cast<BYTE*>(0x1);
    int length = 7;
    const struct {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer; each one
        // uses only the outputs its operation fills.
        HRESULT (*call)(LPSTR*, LPWSTR*, BYTE**, int*);
    } cases[] = {
        {"UTF16ToUTF8", [](LPSTR* n, LPWSTR*, BYTE**, int* l) { return UTF16ToUTF8(W("abc"), n, l); }},
        {"UTF8ToUTF16", [](LPSTR*, LPWSTR* w, BYTE**, int* l) { return UTF8ToUTF16("abc", w, l); }},
        {"Base64EncodeEx",
         [](LPSTR* n, LPWSTR*, BYTE**, int* l) {
             static const BYTE d[3] = {1, 2, 3};
             return Base64EncodeEx(d, 3, BASE64_FLAG_NOCRLF, n, l);
         }},
        {"Base64DecodeEx", [](LPSTR*, LPWSTR*, BYTE** b, int* l) { return Base64DecodeEx("YWJj", 4, b, l); }},
        {"ConvertBinaryDataToString",
         [](LPSTR*, LPWSTR* w, BYTE**, int*) {
             static const BYTE d[2] = {1, 2};
             return ConvertBinaryDataToString(d, 2, 1, w);
         }},
        {"ConvertStringToBinaryData",
         [](LPSTR*, LPWSTR*, BYTE** b, int* l) { return ConvertStringToBinaryData(W("0102"), b, l); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Arms the one-shot failure, so the operation's next nothrow array new returns null.
        t_failNextArrayNew = true;
        EXPECT_EQ(c.call(&narrow, &wide, &binary, &length), E_OUTOFMEMORY);
        // A flag that is still set means the operation never reached the nothrow array new; the
        // reset below keeps it from failing an allocation in the next case.
        EXPECT_FALSE(t_failNextArrayNew) << "the operation did not allocate";
        t_failNextArrayNew = false;
    }
    EXPECT_EQ(narrow, reinterpret_cast<LPSTR>(0x1));
    EXPECT_EQ(wide, reinterpret_cast<LPWSTR>(0x1));
    EXPECT_EQ(binary, reinterpret_cast<BYTE*>(0x1));
    EXPECT_EQ(length, 7);
}

}  // namespace
