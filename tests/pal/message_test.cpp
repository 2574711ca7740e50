// FormatMessageW over the system's table: languages, HRESULT forms, coverage and failures.
#include <gtest/gtest.h>

#include <string>

#include "pal/message.h"
#include "pal/resources.h"
#include "tests/pal/locale_env.h"

namespace {

// Preset as the last error before a call, so an expected code or zero afterwards proves the call
// wrote it.
constexpr DWORD kPoison = 0xdeadbeef;
constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// Language 0 leaves the choice to the locale environment. On success the call must clear the last
// error to 0 and return the text's length without the terminator; passing 511 for a 512-unit
// buffer keeps room beyond the reported size.
std::u16string SystemText(DWORD code, DWORD language = 0) {
    WCHAR buffer[512];
    SetLastError(kPoison);
    const DWORD n = FormatMessageW(kFlags, nullptr, code, language, buffer, 511, nullptr);
    if (n == 0) return u"";  // failure: no text
    EXPECT_EQ(0u, GetLastError());
    EXPECT_EQ(n, pal_wcslen(buffer));
    return std::u16string(buffer);
}

// m_env is built fresh for each test: it saves and unsets the four locale variables and puts them
// back afterwards, so every test starts with none set.
class FormatMessageTest : public ::testing::Test {
protected:
    LocaleEnvironment m_env;
};

TEST_F(FormatMessageTest, EnglishAndChineseTexts) {
    // English in the environment and language 0 select the English table.
    m_env.English();
    EXPECT_EQ(u"The operation completed successfully.\r\n", SystemText(0));
    EXPECT_EQ(u"The parameter is incorrect.\r\n", SystemText(static_cast<DWORD>(E_INVALIDARG)));
    EXPECT_EQ(u"Unspecified error\r\n", SystemText(static_cast<DWORD>(E_FAIL)));
    EXPECT_EQ(u"Invalid algorithm specified.\r\n", SystemText(static_cast<DWORD>(NTE_BAD_ALGID)));

    m_env.Chinese();
    EXPECT_EQ(u"操作成功完成。\r\n", SystemText(0));
    EXPECT_EQ(u"参数错误。\r\n", SystemText(static_cast<DWORD>(E_INVALIDARG)));

    // An explicit language wins over the environment.
    EXPECT_EQ(u"The operation completed successfully.\r\n", SystemText(0, LANG_ENGLISH_US));
    // The environment is English here, so a Chinese result can come only from the explicit
    // language argument.
    m_env.English();
    EXPECT_EQ(u"操作成功完成。\r\n", SystemText(0, LANG_CHINESE_PRC));
}

// LANGUAGE, then LC_ALL, LC_MESSAGES and LANG are tried in that order and the first non-empty one
// decides. zh_CN with or without an encoding or modifier, and zh-CN, give Chinese; zh_TW, zh_CNX,
// C and nothing set give English.
TEST_F(FormatMessageTest, LanguageFollowsTheFirstLocaleVariableSet) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        LANGID expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, LANG_ENGLISH_US},
        {nullptr, nullptr, nullptr, "C.UTF-8", LANG_ENGLISH_US},
        {nullptr, nullptr, nullptr, "zh_CN", LANG_CHINESE_PRC},
        {nullptr, nullptr, nullptr, "zh_CN.GB18030", LANG_CHINESE_PRC},
        {nullptr, nullptr, "zh_CN@stroke", "en_US.UTF-8", LANG_CHINESE_PRC},
        {nullptr, nullptr, nullptr, "zh-CN", LANG_CHINESE_PRC},
        {nullptr, nullptr, nullptr, "zh_TW.UTF-8", LANG_ENGLISH_US},
        {nullptr, nullptr, nullptr, "zh_CNX", LANG_ENGLISH_US},
        {nullptr, "en_US.UTF-8", nullptr, "zh_CN.UTF-8", LANG_ENGLISH_US},
        {nullptr, "", "", "zh_CN.UTF-8", LANG_CHINESE_PRC},  // empty counts as unset
        {"zh_CN:en_US", "en_US.UTF-8", nullptr, nullptr, LANG_CHINESE_PRC},
        {"en_US:zh_CN", nullptr, nullptr, "zh_CN.UTF-8", LANG_ENGLISH_US},  // first item only
    };
    for (const Case& c : cases) {
        m_env.Set(c.language, c.lcAll, c.lcMessages, c.lang);
        // On failure the message prints all four variables, with "-" for unset ones, so the case
        // can be identified.
        EXPECT_EQ(c.expected, pal::UserInterfaceLanguage())
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
            << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST_F(FormatMessageTest, ErrorNumberAndItsHresultShareTheText) {
    m_env.English();
    // For each number n, 0x80070000 | n is the HRESULT form of that error; both must give the
    // same, non-empty, English text.
    for (DWORD n : {2u, 3u, 5u, 6u, 8u, 13u, 14u, 87u, 122u, 234u, 259u, 1406u, 1812u, 1813u, 1814u}) {
        const std::u16string bare = SystemText(n);
        EXPECT_EQ(bare, SystemText(0x80070000u | n)) << n;
        EXPECT_FALSE(bare.empty()) << n;
    }
    EXPECT_EQ(u"Access is denied.\r\n", SystemText(static_cast<DWORD>(E_ACCESSDENIED)));
}

// Every code the system and its platform layer can hand to GetLastErrorDesc has a text in both
// languages, and every text ends as Windows texts end.
TEST_F(FormatMessageTest, CoversTheSystemsCodes) {
    // Each code is checked in both languages: the text must be longer than a bare line ending and
    // end in CR LF, and the two languages' texts must differ, so an entry missing from one table
    // and filled from the other is caught.
    const DWORD codes[] = {
        0,          0x80070057, 0x8007000E, 0x80004003, 0x80004005, 0x80004001, 0x8000FFFF, 0x80070005,
        0x80090008, 0x8007000D, 0x8007057E, 0x80070002, 0x80070003, 0x80070006, 0x80070008, 0x8007007A,
        0x800700EA, 0x80070103, 0x80092005, 0x80090016, 0x80090009, 0x80090006, 0x8009000F, 0x80090020,
        0x8009200D, 0x8009200A, 0x80092004, 0x80092002, 0x8009310B, 0x80093102, 0x800B0101, 0x8009000D,
        0x80070459, 0x800700AA, 0x800703F1, 0x800703F2, 0x800703F3, 0x800703F4, 0x800703F5, 0x800703FA, 0x80070717,
        0x8010000C, 0x80100069, 0x8010006B, 0x8010006C, 0x8010006E, 0x80090003, 0x8009001D, 0x80090022,
    };
    for (DWORD code : codes) {
        for (LANGID language : {LANG_ENGLISH_US, LANG_CHINESE_PRC}) {
            const std::u16string text = SystemText(code, language);
            // More than two units guarantees there is text before the line ending and that
            // substr(size - 2) is in range.
            ASSERT_GT(text.size(), 2u) << std::hex << code << " " << std::dec << language;
            EXPECT_EQ(u"\r\n", text.substr(text.size() - 2)) << std::hex << code;
        }
        EXPECT_NE(SystemText(code, LANG_ENGLISH_US), SystemText(code, LANG_CHINESE_PRC)) << std::hex << code;
    }
}

TEST_F(FormatMessageTest, Failures) {
    m_env.English();
    WCHAR buffer[64];

    // Unknown codes, also a facility-7 code whose number has no text and the system's own codes.
    for (DWORD code : {0xA0071001u, 0x80070999u, 0x12345678u}) {
        // Presetting a non-zero first unit shows that a failing call writes an empty string.
        buffer[0] = u'#';
        SetLastError(kPoison);
        EXPECT_EQ(0u, FormatMessageW(kFlags, nullptr, code, 0, buffer, 64, nullptr));
        EXPECT_EQ(ERROR_MR_MID_NOT_FOUND, GetLastError());
        EXPECT_EQ(0, buffer[0]);
    }

    // "Access is denied.\r\n" is 19 units and needs 20 with the terminator.
    SetLastError(kPoison);
    // With 19 units the call fails with ERROR_INSUFFICIENT_BUFFER and still empties the buffer;
    // with 20 it succeeds and returns 19, the count without the terminator.
    EXPECT_EQ(0u, FormatMessageW(kFlags, nullptr, 5, 0, buffer, 19, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(19u, FormatMessageW(kFlags, nullptr, 5, 0, buffer, 20, nullptr));

    SetLastError(kPoison);
    // A language that has no table fails with ERROR_RESOURCE_LANG_NOT_FOUND rather than falling
    // back to another language.
    EXPECT_EQ(0u, FormatMessageW(kFlags, nullptr, 5, 1041, buffer, 64, nullptr));
    EXPECT_EQ(ERROR_RESOURCE_LANG_NOT_FOUND, GetLastError());

    SetLastError(kPoison);
    // FORMAT_MESSAGE_FROM_STRING, FORMAT_MESSAGE_ALLOCATE_BUFFER and a null buffer are each
    // refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_STRING, W("x"), 5, 0, buffer, 64, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    SetLastError(kPoison);
    EXPECT_EQ(0u, FormatMessageW(kFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0, buffer, 64, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    SetLastError(kPoison);
    EXPECT_EQ(0u, FormatMessageW(kFlags, nullptr, 5, 0, nullptr, 64, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

}  // namespace
