// The scripting object's page-origin gate, driven through the test host's answers about the page.
#include <optional>
#include <string>
#include <vector>

#include "tests/plugin/plugin_fixture.h"

namespace {

// The refusal text is compared verbatim, including its "\r\n\n" line breaks and the code in
// parentheses.
constexpr char kAccessDenied[] = "Access is denied.\r\n\n(0x80070005)";

using OriginGate = PluginFixture;

using Hrefs = std::vector<std::string>;

// One page as the host describes it: what the module can read about its origin, its framing pages
// and its window, and whether the gate must let the page in.
struct PageCase {
    const char* what;
    std::optional<std::string> documentOrigin;  // nullopt: the host does not answer the variable
    std::optional<std::string> locationHref;    // nullopt: no href to read
    bool allowed;
    std::optional<Hrefs> framing = Hrefs();     // the framing pages, parent first; nullopt: unreadable
    bool window = true;                         // whether the host hands out the window object
};

const PageCase kPages[] = {
    {"host's document origin, listed", "https://bank.example", std::nullopt, true},
    {"host's document origin in upper case", "HTTPS://BANK.EXAMPLE", std::nullopt, true},
    {"host's document origin, not listed", "https://evil.example", std::nullopt, false},
    {"host's document origin with a port not listed", "https://bank.example:8443", std::nullopt, false},
    {"opaque document origin", "null", std::nullopt, false},
    {"document origin carrying a path", "https://bank.example/login", std::nullopt, false},
    {"no document origin: window location, listed", std::nullopt, "https://bank.example/login?a=1#top", true},
    {"no document origin: user info naming the bank", std::nullopt, "https://bank.example@evil.example/", false},
    {"no document origin: about:blank frame", std::nullopt, "about:blank", false},
    {"no document origin: javascript: address", std::nullopt, "javascript:'https://bank.example'", false},
    {"no document origin: data: address", std::nullopt, "data:text/html,https://bank.example", false},
    {"the host tells nothing about the page", std::nullopt, std::nullopt, false},
    // The host's own answer wins over what the window's location says.
    {"document origin not listed, location listed", "https://evil.example", "https://bank.example/", false},
    // Every page that frames the page must be allowed as well, up to the top window.
    {"framed by a listed page", "https://bank.example", std::nullopt, true, Hrefs{"https://bank.example/portal"}},
    {"two listed framing pages", "https://bank.example", std::nullopt, true,
     Hrefs{"https://bank.example/a", "https://BANK.example:443/"}},
    {"framed by an unlisted page", "https://bank.example", std::nullopt, false, Hrefs{"https://evil.example/"}},
    {"unlisted top above a listed parent", "https://bank.example", std::nullopt, false,
     Hrefs{"https://bank.example/", "https://evil.example/"}},
    {"framed by a page with user info naming the bank", "https://bank.example", std::nullopt, false,
     Hrefs{"https://bank.example@evil.example/"}},
    {"framed by an about:blank page", "https://bank.example", std::nullopt, false, Hrefs{"about:blank"}},
    {"framed by a page with an empty address", "https://bank.example", std::nullopt, false, Hrefs{""}},
    {"framing page of another origin, unreadable", "https://bank.example", std::nullopt, false, std::nullopt},
    {"no window object to find the framing pages", "https://bank.example", std::nullopt, false, Hrefs(), false},
};

// Each row gets a new instance and object so the decision is made afresh. Both outcomes return
// false with a null result. An allowed page gets past the gate and fails later because the empty
// stores hold no certificate, so only the error text separates the two.
TEST_F(OriginGate, PagesAreLetInOnlyWhenTheirOriginIsListed) {
    for (const PageCase& page : kPages) {
        SCOPED_TRACE(page.what);
        // A new embedded object per page: the decision belongs to the scripting object.
        if (object) host.Funcs().releaseobject(object);
        object = nullptr;
        ASSERT_EQ(NPERR_NO_ERROR, pluginFuncs.destroy(&npp, nullptr));
        ASSERT_EQ(NPERR_NO_ERROR, pluginFuncs.newp(const_cast<char*>("application/npquarvex"), &npp, 1, 0, nullptr,
                                                   nullptr, nullptr));
        // The host's answers are set after newp and before the first call, since the origin is
        // read when the object is first called.
        host.SetDocumentOrigin(page.documentOrigin);
        host.SetLocationHref(page.locationHref);
        host.SetFramingHrefs(page.framing);
        host.SetWindowObject(page.window);
        NPVariant result;
        EXPECT_FALSE(Call("GetSignCertInfo", {StringArg("SubjectDN")}, result));
        EXPECT_EQ(NPVariantType_Null, result.type);
        if (page.allowed)
            EXPECT_EQ("Certificate is not ready.\n(0xa0072001)", LastErrorDesc());
        else
            EXPECT_EQ(kAccessDenied, LastErrorDesc());
    }
}

// On a refused page SelectCertificate returns a false Bool, and both SignMsgPKCS7 calls and
// GetSignCertInfo return Null. Every one of them reports access denied.
TEST_F(OriginGate, RefusedPageGetsAccessDeniedFromTheThreeMethodsOnly) {
    host.SetDocumentOrigin("https://evil.example");
    const std::string text = "hello", empty, subject = "SubjectDN", sha = "SHA256";
    NPVariant result;
    EXPECT_FALSE(Call("SelectCertificate", {StringArg(empty), StringArg(empty), StringArg(empty), StringArg(empty)},
                      result));
    ASSERT_EQ(NPVariantType_Bool, result.type);
    EXPECT_FALSE(result.value.boolValue);
    EXPECT_EQ(kAccessDenied, LastErrorDesc());

    // Argument errors too: the page learns nothing about the module but the refusal.
    EXPECT_FALSE(Call("SignMsgPKCS7", {StringArg(text), StringArg(sha), StringArg(text)}, result));
    EXPECT_EQ(NPVariantType_Null, result.type);
    EXPECT_EQ(kAccessDenied, LastErrorDesc());

    EXPECT_FALSE(Call("SignMsgPKCS7", {StringArg(text), StringArg(sha), BoolArg(true)}, result));
    EXPECT_EQ(NPVariantType_Null, result.type);
    EXPECT_FALSE(Call("GetSignCertInfo", {StringArg(subject)}, result));
    EXPECT_EQ(NPVariantType_Null, result.type);
    EXPECT_EQ(kAccessDenied, LastErrorDesc());

    // The description and the default method stay open.
    EXPECT_TRUE(Object()->_class->invokeDefault(Object(), nullptr, 0, &result));
    EXPECT_EQ("default method return val", ResultString(result));
    host.ReleaseVariant(result);
    // Every buffer the host handed out during these calls has been given back.
    EXPECT_EQ(0u, host.OutstandingAllocations());
}

TEST_F(OriginGate, ChineseDescriptionOfTheRefusal) {
    // LANGUAGE selects the translated text. The code in parentheses and the line breaks stay the
    // same.
    setenv("LANGUAGE", "zh_CN.UTF-8", 1);
    host.SetDocumentOrigin("https://evil.example");
    NPVariant result;
    EXPECT_FALSE(Call("GetSignCertInfo", {StringArg("SubjectDN")}, result));
    EXPECT_EQ("\xe6\x8b\x92\xe7\xbb\x9d\xe8\xae\xbf\xe9\x97\xae\xe3\x80\x82\r\n\n(0x80070005)",
              LastErrorDesc());  // 拒绝访问。
    // The environment is process-wide, so the override is cleared for whatever runs next.
    setenv("LANGUAGE", "", 1);
}

// The fixture's default page is allowed. Later origin changes are ignored, and PageQueries staying
// at 1 after five calls shows the host was asked only once.
TEST_F(OriginGate, TheDecisionIsTakenOncePerObject) {
    NPVariant result;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(Call("GetSignCertInfo", {StringArg("SubjectDN")}, result));
        // The page changing its answer later does not reopen the decision.
        host.SetDocumentOrigin("https://evil.example");
    }
    EXPECT_EQ(1, host.PageQueries());
    EXPECT_EQ("Certificate is not ready.\n(0xa0072001)", LastErrorDesc());
}

// Page script that runs while the origin is read and calls the module again is refused; the
// outer call still gets its own decision.
TEST_F(OriginGate, CallFromScriptRunByTheOriginLookUpIsRefused) {
    // With no document origin the gate reads window.location.href. OnHrefRead runs during that
    // read, standing in for page script that calls the module again.
    host.SetDocumentOrigin(std::nullopt);
    host.SetLocationHref("https://bank.example/");
    std::string nested;
    int reads = 0;
    host.OnHrefRead([this, &nested, &reads] {
        // Only the first read triggers the nested call, so a nested look-up cannot recurse.
        if (++reads > 1) return;
        NPVariant inner;
        EXPECT_FALSE(Call("SignMsgPKCS7", {StringArg("text"), StringArg("SHA256"), BoolArg(false)}, inner));
        nested = LastErrorDesc();
    });
    NPVariant result;
    EXPECT_FALSE(Call("GetSignCertInfo", {StringArg("SubjectDN")}, result));
    // The nested call is refused. reads stays at 1, so the refusal came without a second look-up,
    // and the outer call is still allowed.
    EXPECT_EQ(kAccessDenied, nested);
    EXPECT_EQ(1, reads);
    EXPECT_EQ("Certificate is not ready.\n(0xa0072001)", LastErrorDesc());
}

TEST_F(OriginGate, OriginAddedToTheMachineTakesEffectForTheNextObject) {
    host.SetDocumentOrigin("https://branch.bank.example:8443");
    NPVariant result;
    EXPECT_FALSE(Call("GetSignCertInfo", {StringArg("SubjectDN")}, result));
    EXPECT_EQ(kAccessDenied, LastErrorDesc());

    ASSERT_EQ(ERROR_SUCCESS, npq::AllowMachineOrigin(*npq::ParseOriginEntry("https://*.bank.example:8443")));
    host.Funcs().releaseobject(object);
    object = nullptr;
    ASSERT_EQ(NPERR_NO_ERROR, pluginFuncs.destroy(&npp, nullptr));
    ASSERT_EQ(NPERR_NO_ERROR,
              pluginFuncs.newp(const_cast<char*>("application/npquarvex"), &npp, 1, 0, nullptr, nullptr, nullptr));
    EXPECT_FALSE(Call("GetSignCertInfo", {StringArg("SubjectDN")}, result));
    EXPECT_EQ("Certificate is not ready.\n(0xa0072001)", LastErrorDesc());
}

}  // namespace
