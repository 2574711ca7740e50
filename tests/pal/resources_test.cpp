// Module resources: the registry, resource look-up with its language fallback, LoadStringW and
// the embedded string tables and version record of the module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "pal/resources.h"
#include "resources/resources.h"
#include "tests/pal/locale_env.h"

namespace {

// Set as the last error before a call, so each check of GetLastError shows what that call itself
// left; the successful load of 4097 must replace it with 0, and each failure with its own code.
constexpr DWORD kPoison = 0xdeadbeef;

// The module's message table exactly as it must read.
struct Message {
    // String-table id given to LoadStringW; english and chinese are the exact texts it must return
    // while the fixture's environment selects each language.
    UINT number;
    const WCHAR* english;
    const WCHAR* chinese;
};
// MessageTableInBothLanguages loads every entry in both languages, so a message added to the
// module is checked only once it is listed here; 4105 lies between listed ids and must not load.
constexpr Message kMessages[] = {
    {4097, W("There is no available certificate in store."), W("证书库中没有可用的证书")},
    {4098, W("User canceled operation."), W("用户取消选择证书")},
    {4099, W("Query type is not supported."), W("查询类型不支持")},
    {4100, W("Base64 encoding failed."), W("Base64加密失败")},
    {4101, W("Base64 decoding failed."), W("Base64解密失败")},
    {4102, W("Malicious target path or file name."), W("恶意的目标路径或文件名")},
    {4128, W("Specified certificate doesn't contain key usage attribute."), W("指定证书不含有密钥用途属性")},
    {4129, W("Specified certificate doesn't contain subject key ID attribute."),
     W("指定证书不含有使用者密钥标识符属性")},
    {4149, W("Specified certificate is not found."), W("没有找到指定证书")},
    {8193, W("Certificate is not ready."), W("证书没有准备好")},
    {8194, W("Language is not supported."), W("语言不支持")},
    {8195, W("Certificate is not unique for specified subject DN."), W("指定主题DN的证书不唯一")},
    {8224, W("Invalid hash algorithm."), W("无效的散列算法")},
    {8225, W("Invalid certificate usage."), W("无效的证书用途")},
    {8226, W("Invalid sign type."), W("无效的签名类型")},
    {8227, W("Invalid envelope type."), W("无效的数字信封类型")},
    {9217, W("Invalid key algorithm."), W("无效的密钥算法")},
};

// Each test gets its own LocaleEnvironment and the module handle; the ASSERT in SetUp stops the
// test before a null m_module can be used.
class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_module = AttachModuleResources();
        ASSERT_NE(nullptr, m_module);
    }
    // Loads into a 512-unit buffer and checks that the returned count equals the units before the
    // terminator. A failed load leaves buffer[0] zero, as the failure test expects, so it comes
    // back as an empty string that no expected text matches.
    std::u16string Load(UINT id) {
        WCHAR buffer[512];
        const int n = LoadStringW(m_module, id, buffer, 512);
        EXPECT_EQ(static_cast<std::size_t>(n), pal_wcslen(buffer));
        return buffer;
    }
    LocaleEnvironment m_env;
    HMODULE m_module = nullptr;
};

TEST_F(ResourcesTest, HandleIsTheObjectHoldingTheCode) {
    // This executable links the libraries statically, so its own handle carries the resources.
    EXPECT_EQ(GetModuleHandleFromAddress(reinterpret_cast<const void*>(&AttachModuleResources)), m_module);
    EXPECT_EQ(m_module, AttachModuleResources());
    EXPECT_NE(m_module, GetModuleHandleFromAddress(reinterpret_cast<const void*>(&std::fputs)));
    EXPECT_EQ(nullptr, GetModuleHandleFromAddress(nullptr));
}

TEST_F(ResourcesTest, MessageTableInBothLanguages) {
    m_env.English();
    // The id is streamed into each expectation so a mismatch names the message.
    for (const Message& m : kMessages) EXPECT_EQ(std::u16string(m.english), Load(m.number)) << m.number;
    m_env.Chinese();
    for (const Message& m : kMessages) EXPECT_EQ(std::u16string(m.chinese), Load(m.number)) << m.number;
}

TEST_F(ResourcesTest, LoadStringWResultsAndFailures) {
    m_env.English();
    WCHAR buffer[64];

    SetLastError(kPoison);
    // 43 is the length of "There is no available certificate in store." without its terminator;
    // success sets the last error to 0.
    EXPECT_EQ(43, LoadStringW(m_module, 4097, buffer, 64));
    EXPECT_EQ(0u, GetLastError());

    // bufferMax counts the terminator; the string is cut to fit.
    for (WCHAR& unit : buffer) unit = u'#';
    // bufferMax 10 holds nine units, "There is ", plus the terminator at buffer[9]; buffer[10]
    // keeping '#' shows nothing is written past the limit.
    EXPECT_EQ(9, LoadStringW(m_module, 4097, buffer, 10));
    EXPECT_EQ(std::u16string(u"There is "), buffer);
    EXPECT_EQ(u'#', buffer[10]);
    // With room for the terminator only, the result is 0 and an empty string, the same return as a
    // failure.
    EXPECT_EQ(0, LoadStringW(m_module, 4097, buffer, 1));
    EXPECT_EQ(0, buffer[0]);

    // 4105 is a code without a message; 70 is no string at all.
    for (UINT id : {4105u, 70u, 0x10000u + 4097u}) {
        // Marked so the check below shows that the failed call still writes an empty string.
        buffer[0] = u'#';
        SetLastError(kPoison);
        EXPECT_EQ(0, LoadStringW(m_module, id, buffer, 64)) << id;
        EXPECT_EQ(ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError()) << id;
        EXPECT_EQ(0, buffer[0]);
    }

    SetLastError(kPoison);
    // A zero size and a null buffer are argument errors, reported apart from a missing string.
    EXPECT_EQ(0, LoadStringW(m_module, 4097, buffer, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    SetLastError(kPoison);
    EXPECT_EQ(0, LoadStringW(m_module, 4097, nullptr, 64));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    // A module that registered nothing (the C library) and no module at all.
    for (HMODULE other : {GetModuleHandleFromAddress(reinterpret_cast<const void*>(&std::fputs)), HMODULE{}}) {
        SetLastError(kPoison);
        EXPECT_EQ(0, LoadStringW(other, 4097, buffer, 64));
        EXPECT_EQ(ERROR_RESOURCE_DATA_NOT_FOUND, GetLastError());
    }
}

// Looks up name 1 of type "#16" in the given language and splits its data, read as UTF-16 units,
// into key/value pairs. A missing resource gives an empty map, so every expected value then reads
// as empty and fails; a repeated key keeps its last value.
std::map<std::u16string, std::u16string> ReadVersionRecord(HMODULE module, LANGID language) {
    std::map<std::u16string, std::u16string> record;
    HRSRC res = FindResourceExA(module, "#16", 1, language);
    if (!res) return record;
    const DWORD size = SizeofResource(module, res);
    const auto* text = static_cast<const WCHAR*>(LockResource(LoadResource(module, res)));
    // An odd trailing byte is dropped by the division.
    const std::size_t units = size / sizeof(WCHAR);
    std::size_t i = 0;
    // Pairs of zero-terminated strings, ended by an empty key; never read past the size.
    while (i < units && text[i]) {
        std::u16string key, value;
        while (i < units && text[i]) key.push_back(text[i++]);
        ++i;
        while (i < units && text[i]) value.push_back(text[i++]);
        ++i;
        record[key] = value;
    }
    // When the loop stops on the empty key, i points at its zero unit, which must be the last one:
    // "a\0b\0\0" is 5 units, the loop ends at i = 4, and 4 + 1 == 5.
    EXPECT_EQ(units, i + 1) << "record must end with one empty key";
    return record;
}

TEST_F(ResourcesTest, VersionRecordInBothLanguages) {
    // Both languages must give the same block name and the same values.
    for (LANGID language : {LANG_ENGLISH_US, LANG_CHINESE_PRC}) {
        auto record = ReadVersionRecord(m_module, language);
        const std::u16string block = u"\\StringFileInfo\\040904e4\\";
        EXPECT_EQ(u"application/npQuarvex.Tolmera.x86", record[block + u"MIMEType"]);
        EXPECT_EQ(u"*", record[block + u"FileExtents"]);
        EXPECT_EQ(u"npQuarvex.Tolmera.x86", record[block + u"FileOpenName"]);
        EXPECT_EQ(u"npQuarvex.Tolmera.x86", record[block + u"ProductName"]);
        EXPECT_EQ(u"npQuarvex.Tolmera.x86.dll", record[block + u"InternalName"]);
        EXPECT_EQ(u"npQuarvex.Tolmera.x86.dll", record[block + u"OriginalFilename"]);
        EXPECT_EQ(u"3.4.0.1", record[block + u"FileVersion"]);
        EXPECT_EQ(u"3.4.0.1", record[block + u"ProductVersion"]);
        EXPECT_EQ(u"3.4.0.1", record[u"\\VS_FIXEDFILEINFO\\FileVersion"]);
        EXPECT_EQ(u"3.4.0.1", record[u"\\VS_FIXEDFILEINFO\\ProductVersion"]);
        // These texts need only contain the product name, not match it exactly.
        for (const char16_t* key : {u"CompanyName", u"FileDescription", u"LegalCopyright", u"Comments"})
            EXPECT_NE(std::u16string::npos, record[block + key].find(u"npQuarvex")) << language;
    }
}

TEST_F(ResourcesTest, FindResourceWByNumberOrText) {
    // A numeric id passed through MAKEINTRESOURCEW and its "#"-prefixed decimal text must find the
    // same entry, for the name and for the type alike.
    HRSRC byNumber = FindResourceW(m_module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(RT_VERSION_ID));
    ASSERT_NE(nullptr, byNumber);
    EXPECT_EQ(byNumber, FindResourceW(m_module, W("#1"), W("#16")));
    EXPECT_GT(SizeofResource(m_module, byNumber), 0u);
    EXPECT_NE(nullptr, LockResource(LoadResource(m_module, byNumber)));
    // FreeResource is expected to return FALSE for this loaded data.
    EXPECT_FALSE(FreeResource(LoadResource(m_module, byNumber)));

    // Each case is a look-up that must fail with its own code. An unknown type, including a
    // non-ASCII one, is reported as a missing type. A known type with a missing number, a text
    // name or "#99999" is reported as a missing name.
    struct Miss {
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    } misses[] = {
        {MAKEINTRESOURCEW(104), W("NOSUCHTYPE"), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(RT_VERSION_ID), ERROR_RESOURCE_NAME_NOT_FOUND},
        {W("VERSION"), MAKEINTRESOURCEW(RT_VERSION_ID), ERROR_RESOURCE_NAME_NOT_FOUND},
        {W("#99999"), MAKEINTRESOURCEW(RT_VERSION_ID), ERROR_RESOURCE_NAME_NOT_FOUND},
        {W("#1"), W("证书"), ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Miss& m : misses) {
        SetLastError(kPoison);
        EXPECT_EQ(nullptr, FindResourceW(m_module, m.name, m.type));
        EXPECT_EQ(m.error, GetLastError());
    }
}

// A second table of the same executable, with the language cases of the fallback rule.
const BYTE kNeutral[] = {'n'};
const BYTE kChinese[] = {'z', 'h'};
const BYTE kJapanese[] = {'j', 'a', '!'};
const BYTE kEnglish[] = {'e', 'n', '-', 'U', 'S'};
// Id 7 has a neutral and a Chinese entry, id 8 only a 1041 entry, and id 9 a 1041 entry listed
// before an English one; the type name is written in upper case.
const RESOURCE_ENTRY kFixture[] = {
    {"NPQTESTDOC", 7, LANG_NEUTRAL_ID, kNeutral, sizeof(kNeutral)},
    {"NPQTESTDOC", 7, LANG_CHINESE_PRC, kChinese, sizeof(kChinese)},
    {"NPQTESTDOC", 8, 1041, kJapanese, sizeof(kJapanese)},
    {"NPQTESTDOC", 9, 1041, kJapanese, sizeof(kJapanese)},
    {"NPQTESTDOC", 9, LANG_ENGLISH_US, kEnglish, sizeof(kEnglish)},
};

TEST_F(ResourcesTest, LanguageFallbackAndHandleChecks) {
    // Registering the same table again must return the same handle rather than fail; a null first
    // argument is refused at the end of the test.
    EXPECT_EQ(m_module, pal::RegisterModuleResources(kFixture, kFixture, std::size(kFixture)));
    EXPECT_EQ(m_module, pal::RegisterModuleResources(kFixture, kFixture, std::size(kFixture)));

    // The expected data traces the fallback: 7 in Chinese finds its exact entry, 7 in English
    // falls back to the neutral one, and 8 in English takes its only entry. 9 in Chinese prefers
    // the English entry over the 1041 one, although that one is listed first, and 9 in 1041 is
    // exact.
    struct Case {
        DWORD id;
        LANGID language;
        const BYTE* expected;
    } cases[] = {
        {7, LANG_CHINESE_PRC, kChinese}, {7, LANG_ENGLISH_US, kNeutral}, {8, LANG_ENGLISH_US, kJapanese},
        {9, LANG_CHINESE_PRC, kEnglish}, {9, 1041, kJapanese},
    };
    for (const Case& c : cases) {
        HRSRC res = FindResourceExA(m_module, "npqTestDoc", c.id, c.language);  // type ignores case
        ASSERT_NE(nullptr, res) << c.id;
        // LoadResource gives back the registered data pointer itself, so the arrays are compared
        // by address.
        EXPECT_EQ(c.expected, LoadResource(m_module, res)) << c.id << " " << c.language;
    }
    // Language 0 is the user-interface language.
    m_env.Chinese();
    // With language 0 the choice follows the environment: Chinese finds the Chinese entry, and
    // English falls back to the neutral one.
    EXPECT_EQ(kChinese, LoadResource(m_module, FindResourceExA(m_module, "NPQTESTDOC", 7, 0)));
    m_env.English();
    EXPECT_EQ(kNeutral, LoadResource(m_module, FindResourceExA(m_module, "NPQTESTDOC", 7, 0)));

    // Handles that are not entries of the module's tables are refused without being read.
    HRSRC good = FindResourceExA(m_module, "NPQTESTDOC", 9, LANG_ENGLISH_US);
    // One byte into a real entry, so it points inside the module's table but not at the start of
    // an entry; &local points outside any table.
    const auto* misaligned = reinterpret_cast<const BYTE*>(good) + 1;
    const int local = 0;
    for (HRSRC bad : {HRSRC{}, static_cast<HRSRC>(misaligned), static_cast<HRSRC>(&local)}) {
        SetLastError(kPoison);
        EXPECT_EQ(0u, SizeofResource(m_module, bad));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
        SetLastError(kPoison);
        EXPECT_EQ(nullptr, LoadResource(m_module, bad));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    }
    SetLastError(kPoison);
    // A valid entry handle is still refused when paired with a module that does not own it.
    EXPECT_EQ(0u, SizeofResource(GetModuleHandleFromAddress(reinterpret_cast<const void*>(&std::fputs)), good));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    // The size is the registered length, 5 bytes.
    EXPECT_EQ(sizeof(kEnglish), SizeofResource(m_module, good));

    SetLastError(kPoison);
    EXPECT_EQ(nullptr, pal::RegisterModuleResources(nullptr, kFixture, 1));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

}  // namespace
