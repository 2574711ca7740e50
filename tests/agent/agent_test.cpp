/*
 * Tests how status codes become page-readable text and how the agent handles bad arguments with no
 * certificate available. DescribeStatus is driven by language variables that are reset before each
 * case, and it gives an optional message followed by a newline and the code in lower-case hex.
 * AppendStatusCode and StatusFromError are checked directly. The Agent fixture runs over an empty
 * personal store, checks the order in which the agent checks its arguments, and verifies that
 * LastError and GetLastErrorDesc follow the most recent call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/CryptoAgent.h"
#include "resources/status_codes.h"
#include "agent/status_description.h"
#include "pal/oleauto.h"
#include "tests/support/platform_root.h"

namespace {

// Copies by SysStringLen and then frees, so every BSTR out of the agent is released; a null BSTR
// reads as "<null>", which keeps it distinct from an empty string.
std::u16string Take(BSTR s) {
    std::u16string text = s ? std::u16string(s, SysStringLen(s)) : u"<null>";
    SysFreeString(s);
    return text;
}

// LC_ALL, LC_MESSAGES and LANGUAGE are set empty, which locale lookup treats as unset, so LANG
// alone picks the message language.
void UseLanguage(const char* lang) {
    setenv("LANGUAGE", "", 1);
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "", 1);
    setenv("LANG", lang, 1);
}

struct DescriptionCase {
    DWORD code;
    const char* lang;
    std::u16string expected;
};

class Description : public ::testing::TestWithParam<DescriptionCase> {};

// Messages that end in "\r\n" keep that ending, so those cases expect "\r\n\n" before the code.
TEST_P(Description, MessageThenCode) {
    UseLanguage(GetParam().lang);
    BSTR text = nullptr;
    ASSERT_EQ(S_OK, DescribeStatus(static_cast<HRESULT>(GetParam().code), &text));
    EXPECT_EQ(GetParam().expected, Take(text));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Description,
    ::testing::Values(
        DescriptionCase{0, "C.UTF-8", u"The operation completed successfully.\r\n\n(0x00000000)"},
        DescriptionCase{0xA0071001, "en_US.UTF-8", u"There is no available certificate in store.\n(0xa0071001)"},
        DescriptionCase{0xA0071001, "zh_CN.UTF-8", u"证书库中没有可用的证书\n(0xa0071001)"},
        DescriptionCase{0xA0071002, "zh_CN.UTF-8", u"用户取消选择证书\n(0xa0071002)"},
        DescriptionCase{0xA0072401, "C", u"Invalid key algorithm.\n(0xa0072401)"},
        // Numbers with no message give only the code.
        DescriptionCase{0xA0071009, "C", u"\n(0xa0071009)"},
        DescriptionCase{0xA0071402, "zh_CN.UTF-8", u"\n(0xa0071402)"},
        // Messages the system never raises still show for a code carrying their number.
        DescriptionCase{0x20001006, "C", u"Malicious target path or file name.\n(0x20001006)"},
        DescriptionCase{0x80070057, "C", u"The parameter is incorrect.\r\n\n(0x80070057)"},
        DescriptionCase{0x8FFF1234, "C", u"\n(0x8fff1234)"}));

// What a page reads after a token provider's failure: the smart-card codes and the provider codes
// that a token's states map to, in both languages.
INSTANTIATE_TEST_SUITE_P(
    TokenCodes, Description,
    ::testing::Values(
        DescriptionCase{0x8010006B, "en_US.UTF-8",
                        u"The card cannot be accessed because the wrong PIN was presented.\r\n\n(0x8010006b)"},
        DescriptionCase{0x8010006B, "zh_CN.UTF-8", u"提供的 PIN 不正确，无法访问智能卡。\r\n\n(0x8010006b)"},
        DescriptionCase{0x8010006C, "en_US.UTF-8",
                        u"The card cannot be accessed because the maximum number of PIN entry attempts has been "
                        u"reached.\r\n\n(0x8010006c)"},
        DescriptionCase{0x8010006C, "zh_CN.UTF-8", u"PIN 输入错误次数已达上限，无法访问智能卡。\r\n\n(0x8010006c)"},
        DescriptionCase{0x8010006E, "en_US.UTF-8", u"The action was cancelled by the user.\r\n\n(0x8010006e)"},
        DescriptionCase{0x8010006E, "zh_CN.UTF-8", u"用户取消了此操作。\r\n\n(0x8010006e)"},
        DescriptionCase{0x80100069, "en_US.UTF-8",
                        u"The smart card has been removed, so that further communication is not possible."
                        u"\r\n\n(0x80100069)"},
        DescriptionCase{0x80100069, "zh_CN.UTF-8", u"智能卡已被移除，无法继续通信。\r\n\n(0x80100069)"},
        DescriptionCase{0x8010000C, "en_US.UTF-8",
                        u"The operation requires a Smart Card, but no Smart Card is currently in the device."
                        u"\r\n\n(0x8010000c)"},
        DescriptionCase{0x8010000C, "zh_CN.UTF-8", u"此操作需要智能卡，但设备中当前没有智能卡。\r\n\n(0x8010000c)"},
        DescriptionCase{0x80090016, "zh_CN.UTF-8", u"密钥集不存在\r\n\n(0x80090016)"},
        DescriptionCase{0x80090008, "zh_CN.UTF-8", u"指定的算法无效。\r\n\n(0x80090008)"},
        DescriptionCase{0x80090003, "en_US.UTF-8", u"Bad Key.\r\n\n(0x80090003)"},
        DescriptionCase{0x80090003, "zh_CN.UTF-8", u"密钥错误。\r\n\n(0x80090003)"},
        DescriptionCase{0x8009001D, "en_US.UTF-8", u"Provider DLL failed to initialize correctly.\r\n\n(0x8009001d)"},
        DescriptionCase{0x8009001D, "zh_CN.UTF-8", u"提供程序 DLL 未能正确初始化。\r\n\n(0x8009001d)"},
        DescriptionCase{0x80090022, "zh_CN.UTF-8",
                        u"上下文以静默方式获取，提供程序无法执行该操作。\r\n\n(0x80090022)"}),
    [](const ::testing::TestParamInfo<DescriptionCase>& param) {
        // Builds names like x8010006B_zh from the code and the first two letters of the language;
        // each code and language pair appears once, so the names stay unique as gtest requires.
        char name[24];
        std::snprintf(name, sizeof name, "x%08X_%.2s", param.param.code, param.param.lang);
        return std::string(name);
    });

// The code always shows whole: a message is cut only as far as the suffix needs, at most 498
// units of it fit beside the 13 units of the suffix and the terminator.
TEST(AppendStatusCode, CutsOnlyWhatTheSuffixNeeds) {
    // With 497 or 498 units the message stays whole, while 499, 500 and 511 are cut to 498. With 0
    // units only "\n(0xa0071001)" is left.
    for (std::size_t length : {0u, 1u, 497u, 498u, 499u, 500u, 511u}) {
        WCHAR buffer[kDescriptionUnits] = {};
        std::fill(buffer, buffer + length, u'x');
        AppendStatusCode(buffer, 0xA0071001);
        const std::u16string text(buffer);
        const std::size_t kept = std::min<std::size_t>(length, 498);
        EXPECT_EQ(std::u16string(kept, u'x') + u"\n(0xa0071001)", text) << length;
        EXPECT_LE(text.size(), kDescriptionUnits - 1);
    }
}

TEST(StatusFromError, MapsErrorNumbers) {
    // Traced cases: 0x20001002 maps to the agent's 0xA0071002, a plain 5 becomes 0x80070005, 0
    // stays 0, and a value already in HRESULT form passes through.
    EXPECT_EQ(MakeHresult(0xA0071002), StatusFromError(0x20001002));
    EXPECT_EQ(MakeHresult(0x80070005), StatusFromError(5));
    EXPECT_EQ(MakeHresult(0x80070002), StatusFromError(0x00010002));  // only the low word is kept
    EXPECT_EQ(0, StatusFromError(0));
    EXPECT_EQ(MakeHresult(0x80090016), StatusFromError(0x80090016));
}

class Agent : public ::testing::Test {
protected:
    void SetUp() override { UseLanguage("C.UTF-8"); }
    // The empty store makes every search find nothing, so selection always fails here.
    npqtest::TemporaryPlatformRoot root;  // an empty personal store
    std::u16string Desc() {
        BSTR text = nullptr;
        EXPECT_EQ(S_OK, agent.GetLastErrorDesc(&text));
        return Take(text);
    }
    CCryptoAgent agent;
};

TEST_F(Agent, DescriptionIsStableAcrossReads) {
    // Reading the description must not change it or the last error.
    EXPECT_EQ(Desc(), Desc());
    EXPECT_EQ(S_OK, agent.LastError());
}

TEST_F(Agent, GetSignCertInfoAlwaysGivesAString) {
    // The 0x1 sentinel shows that the out value is overwritten with an empty string rather than
    // read; Take would otherwise treat 0x1 as a string.
    BSTR info = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(E_INVALIDARG, agent.GetSignCertInfo(u"", &info));
    EXPECT_EQ(u"", Take(info));
    info = nullptr;
    EXPECT_EQ(E_INVALIDARG, agent.GetSignCertInfo(nullptr, &info));
    EXPECT_EQ(u"", Take(info));
    // Even an unknown keyword reports the missing selection first.
    EXPECT_EQ(NPQ_E_CERTIFICATE_NOT_READY, agent.GetSignCertInfo(u"NoSuchKeyword", &info));
    EXPECT_EQ(u"", Take(info));
    EXPECT_EQ(u"Certificate is not ready.\n(0xa0072001)", Desc());
}

TEST_F(Agent, SignMsgPKCS7ChecksInOrder) {
    BSTR signature = reinterpret_cast<BSTR>(0x1);
    // Empty text is refused before the selection is looked at, but a null hash name is not, so the
    // second call fails only for the missing selection.
    EXPECT_EQ(E_INVALIDARG, agent.SignMsgPKCS7(u"", u"SHA1", VARIANT_TRUE, &signature));
    EXPECT_EQ(nullptr, signature);
    EXPECT_EQ(NPQ_E_CERTIFICATE_NOT_READY, agent.SignMsgPKCS7(u"x", nullptr, VARIANT_FALSE, &signature));
    EXPECT_EQ(nullptr, signature);
}

TEST_F(Agent, SelectCertificateRefusesABadSerialBeforeSearching) {
    VARIANT_BOOL selected = VARIANT_TRUE;
    // "0x1A" fails the serial format check before any search, while "01ab" passes it and reaches
    // the empty store; null subject, issuer and provider list are accepted.
    EXPECT_EQ(E_INVALIDARG, agent.SelectCertificate(u"", u"", u"0x1A", u"", &selected));
    EXPECT_EQ(VARIANT_FALSE, selected);
    EXPECT_EQ(E_INVALIDARG, agent.LastError());
    selected = VARIANT_TRUE;
    EXPECT_EQ(NPQ_E_NO_CERTIFICATE, agent.SelectCertificate(nullptr, nullptr, u"01ab", nullptr, &selected));
    EXPECT_EQ(VARIANT_FALSE, selected);
}

TEST_F(Agent, ASuccessfulOperationClearsAnEarlierFailure) {
    BSTR info = nullptr;
    agent.GetSignCertInfo(u"", &info);
    SysFreeString(info);
    // The last error keeps only the most recent outcome: the E_INVALIDARG from the info call is
    // replaced by the failed search.
    EXPECT_EQ(E_INVALIDARG, agent.LastError());
    VARIANT_BOOL selected;
    agent.SelectCertificate(u"", u"", u"", u"", &selected);
    EXPECT_EQ(NPQ_E_NO_CERTIFICATE, agent.LastError());
    EXPECT_EQ(u"There is no available certificate in store.\n(0xa0071001)", Desc());
}

TEST_F(Agent, NullOutPointersAreRefused) {
    // Each entry point refuses a null out pointer with E_POINTER.
    EXPECT_EQ(E_POINTER, agent.GetLastErrorDesc(nullptr));
    EXPECT_EQ(E_POINTER, agent.GetSignCertInfo(u"CertType", nullptr));
    EXPECT_EQ(E_POINTER, agent.SignMsgPKCS7(u"x", u"SHA1", VARIANT_TRUE, nullptr));
    EXPECT_EQ(E_POINTER, agent.SelectCertificate(u"", u"", u"", u"", nullptr));
}

}  // namespace
