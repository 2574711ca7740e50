// A loaded module with one embedded instance, driven through the test host.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "origins/origins.h"
#include "plugin/ScriptablePluginObject.h"
#include "plugin/plugin.h"
#include "tests/plugin/test_host.h"
#include "tests/support/platform_root.h"

class PluginFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LANGUAGE", "", 1);
        setenv("LC_ALL", "", 1);
        setenv("LC_MESSAGES", "", 1);
        setenv("LANG", "C.UTF-8", 1);
        // The host's page is one the machine allows, whatever the build's deployment lists.
        ASSERT_FALSE(platformRoot.Path().empty());
        ASSERT_EQ(ERROR_SUCCESS, npq::AllowMachineOrigin(*npq::ParseOriginEntry(kAllowedPage)));
        ASSERT_EQ(NPERR_NO_ERROR, Initialize(&host.Funcs()));
        pluginFuncs.size = sizeof(NPPluginFuncs);
        ASSERT_EQ(NPERR_NO_ERROR, GetEntryPoints(&pluginFuncs));
        ASSERT_EQ(NPERR_NO_ERROR, pluginFuncs.newp(const_cast<char*>("application/npquarvex"), &npp, 1, 0,
                                                   nullptr, nullptr, nullptr));
    }
    void TearDown() override {
        if (object) host.Funcs().releaseobject(object);
        EXPECT_EQ(NPERR_NO_ERROR, pluginFuncs.destroy(&npp, nullptr));
        EXPECT_EQ(0u, host.LiveObjects());
    }

    NPObject* Object() {
        if (!object) {
            EXPECT_EQ(NPERR_NO_ERROR, pluginFuncs.getvalue(&npp, NPPVpluginScriptableNPObject, &object));
        }
        return object;
    }

    // Calls a script method; the result is released into `text` when it is a string.
    bool Call(const std::string& method, std::vector<NPVariant> args, NPVariant& result) {
        VOID_TO_NPVARIANT(result);
        return Object()->_class->invoke(Object(), host.Id(method), args.data(),
                                        static_cast<std::uint32_t>(args.size()), &result);
    }

    std::string LastErrorDesc() {
        NPVariant result;
        if (!Call("GetLastErrorDesc", {}, result)) return "<call failed>";
        std::string text = ResultString(result);
        host.ReleaseVariant(result);
        return text;
    }

    static constexpr const char* kAllowedPage = "https://bank.example";

    npqtest::TemporaryPlatformRoot platformRoot;  // empty stores: a selection finds no certificate
    TestHost host;
    NPPluginFuncs pluginFuncs{};
    _NPP npp{};
    NPObject* object = nullptr;
};
