/*
 * Drives the plugin's script methods SelectCertificate, GetSignCertInfo, SignMsgPKCS7 and
 * GetLastErrorDesc through the PluginFixture's Call, reading the agent's last status back as its
 * description through LastErrorDesc. Wrong counts or types of arguments are refused without
 * touching that status, while strings that would change on conversion are refused and do set it.
 * Calls that pass the adapters reach the agent, which answers from empty stores with no
 * certificate selected. The host double counts browser allocations, can make them fail, and
 * records the active window when each one is made.
 */
#include <gtest/gtest.h>

#include <string>

#include "pal/window.h"
#include "tests/plugin/plugin_fixture.h"

namespace {

using Adapters = PluginFixture;

// The description of status 0: what LastErrorDesc gives before any failing call, and after a
// failure that left the agent's status alone.
constexpr char kSuccessDesc[] = "The operation completed successfully.\r\n\n(0x00000000)";

// Arguments the adapters refuse: false, the failure result, and no change to the last status.
struct RefusedCall {
    const char* method;
    // A function rather than a vector, so each call builds its arguments anew.
    std::vector<NPVariant> (*args)();
    // The result's type after the refusal: Bool (false) for SelectCertificate, Null for the other
    // methods.
    NPVariantType failureType;
};

// A global, so the capture-less lambdas below can use it and still convert to plain function
// pointers.
std::string g_text = "text";

// Wrong counts or types: SelectCertificate with three, five, or a number as its fourth;
// GetSignCertInfo with none or a number; SignMsgPKCS7 with a string or null where a string and a
// Boolean are expected; GetLastErrorDesc with any argument.
const RefusedCall kRefused[] = {
    {"SelectCertificate", [] { return std::vector<NPVariant>{StringArg(g_text), StringArg(g_text), StringArg(g_text)}; },
     NPVariantType_Bool},
    {"SelectCertificate",
     [] { return std::vector<NPVariant>{StringArg(g_text), StringArg(g_text), StringArg(g_text), DoubleArg(1)}; },
     NPVariantType_Bool},
    {"SelectCertificate",
     [] {
         return std::vector<NPVariant>{StringArg(g_text), StringArg(g_text), StringArg(g_text), StringArg(g_text),
                                       StringArg(g_text)};
     },
     NPVariantType_Bool},
    {"GetSignCertInfo", [] { return std::vector<NPVariant>{}; }, NPVariantType_Null},
    {"GetSignCertInfo", [] { return std::vector<NPVariant>{IntArg(1)}; }, NPVariantType_Null},
    {"SignMsgPKCS7", [] { return std::vector<NPVariant>{StringArg(g_text), StringArg(g_text), StringArg(g_text)}; },
     NPVariantType_Null},
    {"SignMsgPKCS7", [] { return std::vector<NPVariant>{StringArg(g_text), NullArg(), BoolArg(true)}; },
     NPVariantType_Null},
    {"GetLastErrorDesc", [] { return std::vector<NPVariant>{IntArg(1)}; }, NPVariantType_Null},
    {"GetLastErrorDesc", [] { return std::vector<NPVariant>{NullArg()}; }, NPVariantType_Null},
};

TEST_F(Adapters, WrongArgumentsAreRefusedAndLeaveTheLastStatus) {
    // As a serial filter, "0x01" makes the agent fail with a status other than success, so a
    // refusal that overwrote it would show below.
    std::string bad = "0x01";
    NPVariant result;
    ASSERT_FALSE(Call("SelectCertificate", {StringArg(g_text), StringArg(g_text), StringArg(bad), StringArg(g_text)},
                      result));
    const std::string before = LastErrorDesc();
    ASSERT_NE(std::string::npos, before.find("(0x80070057)"));
    for (const RefusedCall& c : kRefused) {
        SCOPED_TRACE(c.method);
        EXPECT_FALSE(Call(c.method, c.args(), result));
        EXPECT_EQ(c.failureType, result.type);
        // Only SelectCertificate fails with a Boolean, and that Boolean must be false.
        if (c.failureType == NPVariantType_Bool) {
            EXPECT_FALSE(result.value.boolValue);
        }
        EXPECT_EQ(before, LastErrorDesc());
    }
    // Every browser allocation made for the results has been released.
    EXPECT_EQ(0u, host.OutstandingAllocations());
}

TEST_F(Adapters, LastErrorDescBeforeAnyCall) { EXPECT_EQ(kSuccessDesc, LastErrorDesc()); }

TEST_F(Adapters, SelectCertificateReachesTheAgent) {
    // Four empty filters pass the adapters' checks and reach the agent.
    std::string empty;
    NPVariant result;
    EXPECT_FALSE(Call("SelectCertificate", {StringArg(empty), StringArg(empty), StringArg(empty), StringArg(empty)},
                      result));
    ASSERT_EQ(NPVariantType_Bool, result.type);
    EXPECT_FALSE(result.value.boolValue);
    // The stores are empty.
    EXPECT_EQ("There is no available certificate in store.\n(0xa0071001)", LastErrorDesc());
}

TEST_F(Adapters, ChineseFiltersReachTheAgent) {
    // The serial filter reaches the agent's hex check, the issuer filter is taken as it stands.
    std::string chinese = "\xe4\xb8\xad\xe6\x96\x87", empty;
    NPVariant result;
    EXPECT_FALSE(Call("SelectCertificate", {StringArg(empty), StringArg(chinese), StringArg(chinese), StringArg(empty)},
                      result));
    EXPECT_NE(std::string::npos, LastErrorDesc().find("(0x80070057)"));
}

// A string argument the adapters cannot take exactly as the page wrote it: an embedded zero would
// cut it, ill-formed UTF-8 (an engine's encoding of a lone surrogate, say) would become U+FFFD. The
// call is refused before the agent, which would answer otherwise (no certificate is selected and
// the stores are empty), and the refusal is the last status.
TEST_F(Adapters, TextsThatWouldChangeOnTheWayAreRefused) {
    const std::string e, sha = "SHA-1", text = "a";
    // The explicit lengths keep the zero bytes; "SHA-1\0junk" is 5 + 1 + 4 = 10 bytes, and a
    // constructor from a bare char pointer would stop at the zero.
    const std::string zeroText("a\0b", 3), zeroHash("SHA-1\0junk", 10), zeroSerial("\0zz", 3), zero("\0", 1);
    // None of these is well-formed UTF-8: 0xFF never appears in it, and C0 80 is an overlong
    // two-byte form.
    const std::string zeroInfo("SubjectDN\0x", 11), surrogate = "a\xed\xa0\x80" "b", stray = "\xff", overlong = "\xc0\x80";
    const std::string surrogateHash = "SHA-1\xed\xa0\x80";
    struct Case {
        const char* method;
        std::vector<const std::string*> strings;
        const char* status;
    };
    // An embedded zero gives 0x80070057 and ill-formed UTF-8 gives 0x80070459, whichever string of
    // the call carries it.
    const Case cases[] = {
        {"SignMsgPKCS7", {&zeroText, &sha}, "(0x80070057)"},
        {"SignMsgPKCS7", {&text, &zeroHash}, "(0x80070057)"},
        {"SelectCertificate", {&e, &e, &zeroSerial, &e}, "(0x80070057)"},
        {"SelectCertificate", {&zeroText, &e, &e, &e}, "(0x80070057)"},
        {"SelectCertificate", {&e, &e, &e, &zero}, "(0x80070057)"},
        {"GetSignCertInfo", {&zeroInfo}, "(0x80070057)"},
        {"SignMsgPKCS7", {&surrogate, &sha}, "(0x80070459)"},
        {"SignMsgPKCS7", {&text, &surrogateHash}, "(0x80070459)"},
        {"SelectCertificate", {&e, &stray, &e, &e}, "(0x80070459)"},
        {"SelectCertificate", {&e, &e, &e, &surrogate}, "(0x80070459)"},
        {"GetSignCertInfo", {&overlong}, "(0x80070459)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.status);
        std::vector<NPVariant> args;
        for (const std::string* s : c.strings) args.push_back(StringArg(*s));
        // SignMsgPKCS7's third argument is a Boolean, added here so only the strings vary between
        // cases.
        if (std::string(c.method) == "SignMsgPKCS7") args.push_back(BoolArg(true));
        NPVariant result;
        EXPECT_FALSE(Call(c.method, args, result));
        EXPECT_EQ(std::string(c.method) == "SelectCertificate" ? NPVariantType_Bool : NPVariantType_Null, result.type);
        EXPECT_NE(std::string::npos, LastErrorDesc().find(c.status)) << LastErrorDesc();
        // The next refusal must be seen to set the status again.
        EXPECT_FALSE(Call("GetSignCertInfo", {StringArg("SubjectDN")}, result));
    }
    EXPECT_EQ(0u, host.OutstandingAllocations());
}

TEST_F(Adapters, GetSignCertInfoOutcomes) {
    std::string empty, subject = "SubjectDN";
    NPVariant result;
    // An empty subject is refused with the argument status, while "SubjectDN" gets as far as the
    // agent, which has no certificate selected.
    EXPECT_FALSE(Call("GetSignCertInfo", {StringArg(empty)}, result));
    EXPECT_EQ(NPVariantType_Null, result.type);
    EXPECT_NE(std::string::npos, LastErrorDesc().find("(0x80070057)"));
    EXPECT_FALSE(Call("GetSignCertInfo", {StringArg(subject)}, result));
    EXPECT_EQ(NPVariantType_Null, result.type);
    EXPECT_EQ("Certificate is not ready.\n(0xa0072001)", LastErrorDesc());
    EXPECT_EQ(0u, host.OutstandingAllocations());
}

TEST_F(Adapters, SignMsgPKCS7TakesABooleanAndChecksTheSourceFirst) {
    std::string empty, text = "hello", sha = "SHA256";
    NPVariant result;
    EXPECT_FALSE(Call("SignMsgPKCS7", {StringArg(empty), StringArg(sha), BoolArg(false)}, result));
    EXPECT_NE(std::string::npos, LastErrorDesc().find("(0x80070057)"));
    // An empty hash name is not refused: the call reaches the certificate check, while an empty
    // source fails before that.
    EXPECT_FALSE(Call("SignMsgPKCS7", {StringArg(text), StringArg(empty), BoolArg(true)}, result));
    EXPECT_EQ(NPVariantType_Null, result.type);
    EXPECT_EQ("Certificate is not ready.\n(0xa0072001)", LastErrorDesc());
}

TEST_F(Adapters, ChineseDescriptionFollowsTheLocale) {
    // Set before the call, so the agent's description comes in Chinese.
    setenv("LANG", "zh_CN.UTF-8", 1);
    std::string subject = "SubjectDN";
    NPVariant result;
    EXPECT_FALSE(Call("GetSignCertInfo", {StringArg(subject)}, result));
    EXPECT_EQ("\xe8\xaf\x81\xe4\xb9\xa6\xe6\xb2\xa1\xe6\x9c\x89\xe5\x87\x86\xe5\xa4\x87\xe5\xa5\xbd\n(0xa0072001)",
              LastErrorDesc());  // 证书没有准备好
}

TEST_F(Adapters, ResultThatCannotBePlacedInBrowserMemoryFails) {
    // The object is made before allocations are cut off, so only the result's allocation fails.
    Object();
    host.FailAllocationsAfter(0);
    NPVariant result;
    EXPECT_FALSE(Call("GetLastErrorDesc", {}, result));
    EXPECT_EQ(NPVariantType_Null, result.type);
    // Allocations are allowed again so that LastErrorDesc's own result can be placed.
    host.AllowAllocations();
    EXPECT_EQ(kSuccessDesc, LastErrorDesc());  // the agent's status is untouched
}

TEST_F(Adapters, HugeArgumentsAreConvertedWithoutLoss) {
    // 24u << 20 is 25,165,824 bytes, and replacing three 'a's with a three-byte character keeps
    // that size; reaching "not ready" shows the whole text was taken.
    std::string big(24u << 20, 'a');
    big.replace(1000, 3, "\xe4\xb8\xad");  // a character of three bytes in the middle
    std::string empty;
    NPVariant result;
    EXPECT_FALSE(Call("SignMsgPKCS7", {StringArg(big), StringArg(empty), BoolArg(false)}, result));
    EXPECT_EQ("Certificate is not ready.\n(0xa0072001)", LastErrorDesc());
}

TEST_F(Adapters, NullArgumentArrayWithACountIsRefused) {
    NPVariant result;
    NPObject* obj = Object();
    // invoke is called directly with a count of 1 and no array, which the adapter must refuse
    // rather than read.
    EXPECT_FALSE(obj->_class->invoke(obj, host.Id("GetSignCertInfo"), nullptr, 1, &result));
    EXPECT_EQ(NPVariantType_Null, result.type);
}

}  // namespace

namespace {

// During a script call the thread's active window is the instance's browser window; afterwards
// the previous one is back.
TEST_F(Adapters, CallsRunWithTheBrowserWindowActive) {
    // 0x51 is the active window before the call, so the window seen during it and the one
    // afterwards can be told apart.
    SetActiveWindow(0x51);
    host.SetBrowserWindow(0x2a00007);
    EXPECT_NE(std::string::npos, LastErrorDesc().find("(0x00000000)"));
    // The result is allocated inside the call, so the window active at that moment is the one the
    // call ran with.
    EXPECT_EQ(0x2a00007u, host.ActiveWindowAtLastAllocation());
    // SetActiveWindow returns the previous window, so getting 0x51 back shows the call restored
    // it.
    EXPECT_EQ(0x51u, SetActiveWindow(0x51));
    // A host that does not tell its window leaves the active window alone.
    host.SetBrowserWindow(0);
    // Only the window at the result's allocation matters here, not the description.
    LastErrorDesc();
    EXPECT_EQ(0x51u, host.ActiveWindowAtLastAllocation());
    // Clears the active window so later tests start with none.
    SetActiveWindow(0);
}

}  // namespace
