/*
 * Exercises the module's exported entry points and its per-instance callbacks. GetEntryPoints and
 * Initialize are checked first: a table that is too small, null or of the wrong version must be
 * refused before anything is written into it or copied out of it. Next come the NPP_* callbacks,
 * called with a null instance and with an instance that has no plugin object. The PluginFixture
 * tests then drive one live instance through the filled plugin table. Initialize must fill
 * g_NPNFuncs before NPP_New runs, because the module reaches the browser only through that copy.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/ScriptablePluginObject.h"
#include "plugin/browser_services.h"
#include "plugin/plugin.h"
#include "tests/plugin/plugin_fixture.h"
#include "tests/plugin/test_host.h"

namespace {

// The 0xAB fill lets the memcmp show any byte GetEntryPoints writes; a size one below
// kMinPluginFuncsSize must be refused without any write.
TEST(EntryPoints, PluginTableSizeIsChecked) {
    NPPluginFuncs funcs;
    std::memset(&funcs, 0xAB, sizeof(funcs));
    funcs.size = kMinPluginFuncsSize - 1;
    NPPluginFuncs before = funcs;
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, GetEntryPoints(&funcs));
    EXPECT_EQ(0, std::memcmp(&before, &funcs, sizeof(funcs)));  // untouched
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, GetEntryPoints(nullptr));

    // Exactly the minimum size is accepted. Version 22 and a null javaClass prove the table was
    // filled over the 0xAB bytes.
    funcs.size = kMinPluginFuncsSize;
    EXPECT_EQ(NPERR_NO_ERROR, GetEntryPoints(&funcs));
    EXPECT_EQ(22, funcs.version);
    EXPECT_EQ(nullptr, funcs.javaClass);
    EXPECT_NE(nullptr, funcs.newp);
    EXPECT_NE(nullptr, funcs.getvalue);
    EXPECT_NE(nullptr, funcs.setvalue);
}

// One row: the size and version written into a copy of the host's table, and the error Initialize
// must return for them.
struct BrowserTableCase {
    std::size_t size;
    std::uint16_t version;
    NPError expected;
};

class BrowserTable : public ::testing::TestWithParam<BrowserTableCase> {};

TEST_P(BrowserTable, IsCheckedBeforeAnythingIsCopied) {
    TestHost host;
    g_NPNFuncs = NPNetscapeFuncs{};
    NPNetscapeFuncs funcs = host.Funcs();
    // The size field is 16 bits wide, so the row's size_t is narrowed here.
    funcs.size = static_cast<std::uint16_t>(GetParam().size);
    funcs.version = GetParam().version;
    EXPECT_EQ(GetParam().expected, Initialize(&funcs));
    EXPECT_EQ(GetParam().expected == NPERR_NO_ERROR, g_NPNFuncs.memalloc == host.Funcs().memalloc);
}

// The version keeps the major number in the high byte, as the host builds it at (0 << 8) | 27.
// 0x0100 is major 1 and is refused as incompatible even at the minimum size. A size one short is
// refused as an invalid table. Minor 0x16 (22) at the minimum size is accepted, and so is the full
// struct at 0x1B (27), the host's own version.
INSTANTIATE_TEST_SUITE_P(Cases, BrowserTable,
                         ::testing::Values(BrowserTableCase{kMinBrowserFuncsSize, 0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR},
                                           BrowserTableCase{kMinBrowserFuncsSize - 1, 0x0016, NPERR_INVALID_FUNCTABLE_ERROR},
                                           BrowserTableCase{kMinBrowserFuncsSize, 0x0016, NPERR_NO_ERROR},
                                           BrowserTableCase{sizeof(NPNetscapeFuncs), 0x001B, NPERR_NO_ERROR}));

// A null table is refused. The Java entries are set to non-null functions, yet g_NPNFuncs keeps
// them null while other entries such as releaseobject are copied as given.
TEST(EntryPoints, NullBrowserTableAndJavaEntriesStayNull) {
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, Initialize(nullptr));
    TestHost host;
    NPNetscapeFuncs funcs = host.Funcs();
    // Capture-less lambdas convert to the plain function pointers the table holds.
    funcs.getJavaEnv = [] { return static_cast<void*>(nullptr); };
    funcs.getJavaPeer = [](NPP) { return static_cast<void*>(nullptr); };
    ASSERT_EQ(NPERR_NO_ERROR, Initialize(&funcs));
    EXPECT_EQ(nullptr, g_NPNFuncs.getJavaEnv);
    EXPECT_EQ(nullptr, g_NPNFuncs.getJavaPeer);
    EXPECT_EQ(funcs.releaseobject, g_NPNFuncs.releaseobject);
}

// The description is asked for before any instance exists, and the second call must return the
// very same pointer.
TEST(EntryPoints, MimeDescriptionIsConstantAndNeedsNoInitialisation) {
    const char* first = GetMIMEDescription();
    EXPECT_STREQ("application/npQuarvex.Tolmera.x86:*:npQuarvex certificate utilities;"
                 "application/npQuarvex:*:npQuarvex certificate utilities",
                 first);
    EXPECT_EQ(first, GetMIMEDescription());
}

TEST(EntryPoints, ScriptableObjectBeforeEntryPointsIsRefused) {
    TestHost host;
    ASSERT_EQ(NPERR_NO_ERROR, Initialize(&host.Funcs()));
    // A null g_pScriptableClass stands for the state before the scripting class is set up. NPP_New
    // still succeeds here, even with a null MIME type.
    g_pScriptableClass = nullptr;
    _NPP npp{};
    ASSERT_EQ(NPERR_NO_ERROR, NPP_New(nullptr, &npp, 1, 0, nullptr, nullptr, nullptr));
    // The 0x1 sentinel shows that a refused request writes null into the out-parameter rather than
    // leaving it unchanged.
    NPObject* object = reinterpret_cast<NPObject*>(0x1);
    EXPECT_EQ(NPERR_GENERIC_ERROR, NPP_GetValue(&npp, NPPVpluginScriptableNPObject, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(NPERR_NO_ERROR, NPP_Destroy(&npp, nullptr));
}

// Every callback that takes an NPP refuses a null one with NPERR_INVALID_INSTANCE_ERROR.
// NPP_HandleEvent, which returns a count rather than an error, answers 0.
TEST(InstanceCallbacks, NullInstance) {
    void* value = nullptr;
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, NPP_New(nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, NPP_Destroy(nullptr, nullptr));
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, NPP_GetValue(nullptr, NPPVpluginNameString, &value));
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, NPP_SetWindow(nullptr, nullptr));
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, NPP_NewStream(nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, NPP_DestroyStream(nullptr, nullptr, 0));
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, NPP_WriteReady(nullptr, nullptr));
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, NPP_Write(nullptr, nullptr, 0, 10, nullptr));
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, NPP_SetValue(nullptr, NPNVxDisplay, nullptr));
    EXPECT_EQ(0, NPP_HandleEvent(nullptr, nullptr));
}

// A zeroed _NPP that never went through NPP_New has no plugin object. GetValue then fails
// generically, while Destroy still reports success.
TEST(InstanceCallbacks, InstanceWithoutPluginObject) {
    _NPP npp{};
    void* value = nullptr;
    EXPECT_EQ(NPERR_GENERIC_ERROR, NPP_GetValue(&npp, NPPVpluginNameString, &value));
    EXPECT_EQ(NPERR_NO_ERROR, NPP_Destroy(&npp, nullptr));
}

using Instance = PluginFixture;

// writeready offers 0x0FFFFFFF bytes and write reports all 1000 bytes consumed, so a stream is
// drained and discarded. The event is reported as not handled.
TEST_F(Instance, StreamsAndEventsAreAcceptedAndIgnored) {
    EXPECT_EQ(0x0FFFFFFF, pluginFuncs.writeready(&npp, nullptr));
    EXPECT_EQ(1000, pluginFuncs.write(&npp, nullptr, 0, 1000, nullptr));
    int event = 0;
    EXPECT_EQ(0, pluginFuncs.event(&npp, &event));
    EXPECT_EQ(NPERR_NO_ERROR, pluginFuncs.setwindow(&npp, nullptr));
}

// Strings come back as static text, and XEmbed is requested as NPBool 1. NPPVpluginWindowBool is
// not answered: the call fails and the 0x1234 sentinel stays in place.
TEST_F(Instance, ValuesByVariable) {
    const char* text = nullptr;
    EXPECT_EQ(NPERR_NO_ERROR, pluginFuncs.getvalue(&npp, NPPVpluginNameString, &text));
    EXPECT_STREQ("NPRuntimeTest", text);
    EXPECT_EQ(NPERR_NO_ERROR, pluginFuncs.getvalue(&npp, NPPVpluginDescriptionString, &text));
    EXPECT_STREQ("NPRuntime scriptability API test plugin", text);
    NPBool xembed = 0;
    EXPECT_EQ(NPERR_NO_ERROR, pluginFuncs.getvalue(&npp, NPPVpluginNeedsXEmbed, &xembed));
    EXPECT_EQ(1, xembed);
    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(NPERR_GENERIC_ERROR, pluginFuncs.getvalue(&npp, NPPVpluginWindowBool, &untouched));
    EXPECT_EQ(reinterpret_cast<void*>(0x1234), untouched);
}

// Every request returns the same object and adds a reference: count 2 after the first request
// (instance plus caller) and 3 after the second.
TEST_F(Instance, ScriptableObjectIsSharedAndEachRequestAddsAReference) {
    NPObject* first = nullptr;
    NPObject* second = nullptr;
    ASSERT_EQ(NPERR_NO_ERROR, pluginFuncs.getvalue(&npp, NPPVpluginScriptableNPObject, &first));
    EXPECT_EQ(2u, first->referenceCount);  // the instance's and the caller's
    ASSERT_EQ(NPERR_NO_ERROR, pluginFuncs.getvalue(&npp, NPPVpluginScriptableNPObject, &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(3u, first->referenceCount);
    host.Funcs().releaseobject(second);
    object = first;  // released by the fixture; destroying the instance drops the last reference
}

// The fixture never asked for the scripting object, so none was created and destroying the
// instance has nothing to release.
TEST_F(Instance, DestroyWithoutScriptableObjectReleasesNothing) {
    EXPECT_EQ(0u, host.LiveObjects());
}

// Object() leaves the count at 2. Clearing `object` stops TearDown from releasing it again.
// Destroying the instance drops its reference to 1, so the object stays live until the browser's
// release frees it.
TEST_F(Instance, ObjectOutlivesInstanceUntilTheBrowserReleasesIt) {
    NPObject* obj = Object();
    object = nullptr;
    ASSERT_EQ(NPERR_NO_ERROR, pluginFuncs.destroy(&npp, nullptr));
    EXPECT_EQ(1u, host.LiveObjects());
    EXPECT_EQ(1u, obj->referenceCount);
    host.Funcs().releaseobject(obj);
    EXPECT_EQ(0u, host.LiveObjects());
    // The fixture destroys the instance again: it has no CPlugin left and answers 0.
}

TEST_F(Instance, OutOfMemoryForTheScriptingObjectGivesNull) {
    // The scripting object is allocated by the module itself (operator new), not through the
    // browser, so this checks the path where the browser's CreateObject returns nothing.
    host.Funcs().createobject = nullptr;
    // Both the host's table and the module's copy are cleared, because the module calls through
    // g_NPNFuncs.
    g_NPNFuncs.createobject = nullptr;
    // The 0x1 sentinel shows the failed request nulls the out-parameter.
    NPObject* obj = reinterpret_cast<NPObject*>(0x1);
    EXPECT_EQ(NPERR_GENERIC_ERROR, pluginFuncs.getvalue(&npp, NPPVpluginScriptableNPObject, &obj));
    EXPECT_EQ(nullptr, obj);
}

}  // namespace
