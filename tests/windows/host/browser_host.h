// A Windows browser's session with the module, for the tests that script it: the DLL loaded by
// path (NPQ_MODULE_PATH), its entry points found by ordinal, one instance embedded and the
// scripting object the page holds.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "pal/npapi.h"
#include "tests/plugin/test_host.h"

using GetEntryPointsProc = NPError(NP_OSCALL*)(NPPluginFuncs*);
using InitializeProc = NPError(NP_OSCALL*)(NPNetscapeFuncs*);
using ShutdownProc = NPError(NP_OSCALL*)();
using GetMIMEDescriptionProc = const char* (*)();

// The ordinals of the module's export file; a browser looks the entry points up by these.
enum ExportOrdinal : WORD {
    kGetEntryPoints = 1,
    kInitialize = 2,
    kShutdown = 3,
    kGetMIMEDescription = 4,
    kInstall = 5,
};

inline FARPROC ExportByOrdinal(HMODULE module, ExportOrdinal ordinal) {
    return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

template <typename Proc>
Proc Entry(HMODULE module, ExportOrdinal ordinal) {
    return std::bit_cast<Proc>(ExportByOrdinal(module, ordinal));
}

// The module loaded by path, every export found by its ordinal; nothing called yet.
class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryW(NPQ_MODULE_PATH);
        ASSERT_NE(nullptr, module) << "LoadLibraryW failed: " << GetLastError();
        for (ExportOrdinal ordinal : {kGetEntryPoints, kInitialize, kShutdown, kGetMIMEDescription, kInstall})
            ASSERT_NE(nullptr, ExportByOrdinal(module, ordinal)) << "ordinal " << ordinal;
        getEntryPoints = Entry<GetEntryPointsProc>(module, kGetEntryPoints);
        initialize = Entry<InitializeProc>(module, kInitialize);
        shutdown = Entry<ShutdownProc>(module, kShutdown);
    }
    void TearDown() override {
        EXPECT_EQ(0u, host.LiveObjects());
        EXPECT_EQ(0u, host.OutstandingAllocations());
        if (module) {
            EXPECT_TRUE(FreeLibrary(module));
        }
    }

    TestHost host;
    HMODULE module = nullptr;
    GetEntryPointsProc getEntryPoints = nullptr;
    InitializeProc initialize = nullptr;
    ShutdownProc shutdown = nullptr;
};

// A browser's session with the module: entry points, initialisation, one embedded instance and
// the scripting object the page holds.
class BrowserHost : public LoadedModule {
protected:
    void SetUp() override {
        LoadedModule::SetUp();
        if (HasFatalFailure()) return;
        // A page opened from a file, whose origin the sample deployment allows; the host tells it
        // through the window's location, as browsers without NPNVdocumentOrigin do.
        host.SetDocumentOrigin(std::nullopt);
        host.SetLocationHref("file:///C:/bank/sign.html");
        pluginFuncs.size = sizeof(NPPluginFuncs);
        ASSERT_EQ(NPERR_NO_ERROR, getEntryPoints(&pluginFuncs));
        ASSERT_EQ(NPERR_NO_ERROR, initialize(&host.Funcs()));
        initialized = true;
        ASSERT_NE(nullptr, pluginFuncs.newp);
        ASSERT_EQ(NPERR_NO_ERROR, pluginFuncs.newp(const_cast<char*>("application/npquarvex"), &npp, 1, 0,
                                                   nullptr, nullptr, nullptr));
        instanceLive = true;
        ASSERT_EQ(NPERR_NO_ERROR, pluginFuncs.getvalue(&npp, NPPVpluginScriptableNPObject, &object));
        ASSERT_NE(nullptr, object);
    }

    // The browser's order of leaving: the page's reference, the instance, then the module.
    void TearDown() override {
        if (object) host.Funcs().releaseobject(object);
        if (instanceLive) {
            EXPECT_EQ(NPERR_NO_ERROR, pluginFuncs.destroy(&npp, nullptr));
        }
        if (initialized) {
            EXPECT_EQ(NPERR_NO_ERROR, shutdown());
        }
        LoadedModule::TearDown();
    }

    bool Call(const std::string& method, std::vector<NPVariant> args, NPVariant& result) {
        return CallOn(object, method, std::move(args), result);
    }
    bool CallOn(NPObject* target, const std::string& method, std::vector<NPVariant> args, NPVariant& result) {
        VOID_TO_NPVARIANT(result);
        return target->_class->invoke(target, host.Id(method), args.data(), static_cast<std::uint32_t>(args.size()),
                                      &result);
    }

    std::string LastErrorDesc(NPObject* target = nullptr) {
        NPVariant result;
        if (!CallOn(target ? target : object, "GetLastErrorDesc", {}, result)) return "<call failed>";
        std::string text = ResultString(result);
        host.ReleaseVariant(result);
        return text;
    }

    bool initialized = false;
    bool instanceLive = false;
    NPPluginFuncs pluginFuncs{};
    _NPP npp{};
    NPObject* object = nullptr;
};
