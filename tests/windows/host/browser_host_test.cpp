// The module loaded as a Windows browser loads it: by path, with its entry points looked up by
// ordinal, the browser's table handed over, one instance embedded and its scripting object called
// as a page calls it.
#include "tests/windows/host/browser_host.h"

namespace {

// The tables in the platform's layout (x86: 60 and 196 bytes, x64: 120 and 392): one byte short
// is refused, and a refused plug-in table is left as the browser passed it.
TEST_F(LoadedModule, TableSizesOfThePlatformsLayout) {
    const std::uint16_t pluginSize = sizeof(void*) == 8 ? 120 : 60;
    const std::uint16_t browserSize = sizeof(void*) == 8 ? 392 : 196;
    NPPluginFuncs funcs{};
    funcs.size = pluginSize - 1;
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, getEntryPoints(&funcs));
    EXPECT_EQ(nullptr, funcs.newp);
    funcs.size = pluginSize;
    ASSERT_EQ(NPERR_NO_ERROR, getEntryPoints(&funcs));
    EXPECT_NE(nullptr, funcs.setvalue);

    NPNetscapeFuncs browser = host.Funcs();
    browser.size = browserSize - 1;
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, initialize(&browser));
    browser.size = browserSize;
    EXPECT_EQ(NPERR_NO_ERROR, initialize(&browser));
    EXPECT_EQ(NPERR_NO_ERROR, shutdown());
}

TEST_F(BrowserHost, MIMEDescriptionNamesTheModulesTypes) {
    const char* description = Entry<GetMIMEDescriptionProc>(module, kGetMIMEDescription)();
    ASSERT_NE(nullptr, description);
    EXPECT_EQ(
        "application/npQuarvex.Tolmera.x86:*:npQuarvex certificate utilities;"
        "application/npQuarvex:*:npQuarvex certificate utilities",
        std::string(description));
}

TEST_F(BrowserHost, MethodsAndNoProperties) {
    for (const char* name : {"SelectCertificate", "GetSignCertInfo", "SignMsgPKCS7", "GetLastErrorDesc"}) {
        EXPECT_TRUE(object->_class->hasMethod(object, host.Id(name))) << name;
        EXPECT_FALSE(object->_class->hasProperty(object, host.Id(name))) << name;
    }
    for (const char* name : {"selectcertificate", "Sign", "length"}) {
        EXPECT_FALSE(object->_class->hasMethod(object, host.Id(name))) << name;
        EXPECT_FALSE(object->_class->hasProperty(object, host.Id(name))) << name;
    }
}

TEST_F(BrowserHost, CallingTheObjectAnswersTheDefaultText) {
    NPVariant result;
    ASSERT_TRUE(object->_class->invokeDefault(object, nullptr, 0, &result));
    EXPECT_EQ("default method return val", ResultString(result));
    host.ReleaseVariant(result);
}

TEST_F(BrowserHost, SelectionFindsNoCertificateInWinesStore) {
    // The success text is the system's message for 0, which Wine words its own way.
    EXPECT_TRUE(LastErrorDesc().ends_with("\n(0x00000000)")) << LastErrorDesc();
    std::string empty;
    NPVariant result;
    EXPECT_FALSE(Call("SelectCertificate", {StringArg(empty), StringArg(empty), StringArg(empty), StringArg(empty)},
                      result));
    ASSERT_EQ(NPVariantType_Bool, result.type);
    EXPECT_FALSE(result.value.boolValue);
    EXPECT_EQ("There is no available certificate in store.\n(0xa0071001)", LastErrorDesc());
}

// A new page of the given origin calls SelectCertificate: the end of its status text, the
// store's "no certificate" (0xa0071001) when the origin gate let it through, 0x80070005 otherwise.
class OriginGate : public BrowserHost {
protected:
    std::string NewPageStatus(const std::optional<std::string>& documentOrigin,
                              const std::optional<std::string>& locationHref) {
        host.SetDocumentOrigin(documentOrigin);
        host.SetLocationHref(locationHref);
        _NPP other{};
        if (pluginFuncs.newp(const_cast<char*>("application/npquarvex"), &other, 1, 0, nullptr, nullptr, nullptr) !=
            NPERR_NO_ERROR)
            return "(no instance)";
        NPObject* otherObject = nullptr;
        std::string status = "(no object)";
        if (pluginFuncs.getvalue(&other, NPPVpluginScriptableNPObject, &otherObject) == NPERR_NO_ERROR) {
            std::string empty;
            NPVariant result;
            EXPECT_FALSE(CallOn(otherObject, "SelectCertificate",
                                {StringArg(empty), StringArg(empty), StringArg(empty), StringArg(empty)}, result));
            const std::string text = LastErrorDesc(otherObject);
            status = text.substr(text.rfind('\n') + 1);
            host.Funcs().releaseobject(otherObject);
        }
        EXPECT_EQ(NPERR_NO_ERROR, pluginFuncs.destroy(&other, nullptr));
        return status;
    }
};

// The page's origin decides, from the allow-list the module was built with, whether a call reaches
// the stores (no certificate there) or is refused.
TEST_F(OriginGate, OnlyAllowedPagesReachTheStores) {
    struct Page {
        std::optional<std::string> documentOrigin;
        std::optional<std::string> locationHref;
        const char* status;
    };
    const Page pages[] = {
        {"http://localhost:8080", std::nullopt, "(0xa0071001)"},
        {std::nullopt, "file:///Z:/work/page.html", "(0xa0071001)"},
        {"https://evil.example", std::nullopt, "(0x80070005)"},
        {std::nullopt, "https://evil.example/", "(0x80070005)"},
        {std::nullopt, std::nullopt, "(0x80070005)"},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.documentOrigin.value_or(page.locationHref.value_or("(nothing told)")));
        EXPECT_EQ(page.status, NewPageStatus(page.documentOrigin, page.locationHref));
    }
}

// The machine's additions and denials count whichever registry view holds them, so that the 32-
// and 64-bit module see one policy; a denial in one view outweighs an addition in the other.
TEST_F(OriginGate, MachineEntriesCountInEitherRegistryView) {
    struct Entry {
        const wchar_t* list;
        const wchar_t* name;
        REGSAM view;
    };
    for (const Entry& entry : {Entry{L"DeniedOrigins", L"http://localhost:*", KEY_WOW64_32KEY},
                               Entry{L"AllowedOrigins", L"https://evil.example", KEY_WOW64_32KEY},
                               Entry{L"AllowedOrigins", L"https://other.example", KEY_WOW64_64KEY},
                               Entry{L"DeniedOrigins", L"https://other.example", KEY_WOW64_32KEY},
                               Entry{L"AllowedOrigins", L"https://third.example", KEY_WOW64_32KEY},
                               Entry{L"DeniedOrigins", L"https://third.example", KEY_WOW64_64KEY}}) {
        const std::wstring path = std::wstring(L"SOFTWARE\\npQuarvex\\") + entry.list + L"\\" + entry.name;
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                                 KEY_WRITE | entry.view, nullptr, &key, nullptr));
        RegCloseKey(key);
    }
    EXPECT_EQ("(0x80070005)", NewPageStatus("http://localhost:8080", std::nullopt));
    EXPECT_EQ("(0xa0071001)", NewPageStatus("https://evil.example", std::nullopt));
    EXPECT_EQ("(0x80070005)", NewPageStatus("https://other.example", std::nullopt));
    EXPECT_EQ("(0x80070005)", NewPageStatus("https://third.example", std::nullopt));
}

// Each method once with the wrong count or type of arguments: refused before it runs, so the
// last status stays the one of the call before.
TEST_F(BrowserHost, WrongArgumentsAreRefusedAndLeaveTheLastStatus) {
    std::string text = "text", empty;
    NPVariant result;
    ASSERT_FALSE(Call("SelectCertificate", {StringArg(empty), StringArg(empty), StringArg(empty), StringArg(empty)},
                      result));
    const std::string before = LastErrorDesc();
    struct Case {
        const char* method;
        std::vector<NPVariant> args;
        NPVariantType failureType;
    };
    const Case cases[] = {
        {"SelectCertificate", {StringArg(text), StringArg(text), StringArg(text)}, NPVariantType_Bool},
        {"SelectCertificate", {StringArg(text), StringArg(text), StringArg(text), DoubleArg(1)}, NPVariantType_Bool},
        {"GetSignCertInfo", {}, NPVariantType_Null},
        {"GetSignCertInfo", {IntArg(1)}, NPVariantType_Null},
        {"SignMsgPKCS7", {StringArg(text), NullArg(), BoolArg(true)}, NPVariantType_Null},
        {"GetLastErrorDesc", {IntArg(1)}, NPVariantType_Null},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_FALSE(Call(c.method, c.args, result));
        EXPECT_EQ(c.failureType, result.type);
        EXPECT_EQ(before, LastErrorDesc());
    }
}

TEST_F(BrowserHost, EmbeddedZeroIsRefusedAsAnInvalidArgument) {
    const std::string zeroInfo("SubjectDN\0x", 11);
    NPVariant result;
    EXPECT_FALSE(Call("GetSignCertInfo", {StringArg(zeroInfo)}, result));
    EXPECT_EQ(NPVariantType_Null, result.type);
    EXPECT_NE(std::string::npos, LastErrorDesc().find("(0x80070057)")) << LastErrorDesc();
}

}  // namespace
