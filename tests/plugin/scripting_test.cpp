/*
 * Tests how the scripting object behaves as an NPClass, through PluginFixture's single instance.
 * Method lookup matches names exactly, properties and construction are always refused, and the
 * default call returns a fixed text in browser memory. Further tests cover failed browser
 * allocation, whether identifiers are turned into text, and each object keeping its own last
 * error. The last test removes the object and destroys its instance from page script run during a
 * call, and checks the object outlives that call.
 */
#include <gtest/gtest.h>

#include "tests/plugin/plugin_fixture.h"

namespace {

using Scripting = PluginFixture;

// The four names match exactly. Lower case, a trailing space, the empty name and a prefix are all
// refused.
TEST_F(Scripting, HasMethodIsExactAndCaseSensitive) {
    NPObject* obj = Object();
    for (const char* name : {"SelectCertificate", "GetSignCertInfo", "SignMsgPKCS7", "GetLastErrorDesc"})
        EXPECT_TRUE(obj->_class->hasMethod(obj, host.Id(name))) << name;
    for (const char* name : {"selectcertificate", "SelectCertificate ", "", "Sign"})
        EXPECT_FALSE(obj->_class->hasMethod(obj, host.Id(name))) << name;
}

// Every property operation fails. The Int32 42 in result shows getProperty and construct leave the
// result unwritten.
TEST_F(Scripting, NoPropertiesAtAll) {
    NPObject* obj = Object();
    NPVariant result = IntArg(42);
    for (const char* name : {"SelectCertificate", "length", "x"}) {
        EXPECT_FALSE(obj->_class->hasProperty(obj, host.Id(name)));
        EXPECT_FALSE(obj->_class->getProperty(obj, host.Id(name), &result));
        EXPECT_EQ(NPVariantType_Int32, result.type);  // untouched
        NPVariant value = IntArg(1);
        EXPECT_FALSE(obj->_class->setProperty(obj, host.Id(name), &value));
    }
    EXPECT_FALSE(obj->_class->removeProperty(obj, host.Id("x")));
    NPIdentifier* ids = nullptr;
    std::uint32_t count = 0;
    EXPECT_FALSE(obj->_class->enumerate(obj, &ids, &count));
    EXPECT_FALSE(obj->_class->construct(obj, nullptr, 0, &result));
}

// The arguments are ignored. The 25-byte text is allocated with a terminating NUL that UTF8Length
// does not count.
TEST_F(Scripting, CallingTheObjectAnswersTheDefaultText) {
    NPObject* obj = Object();
    std::string ignored = "ignored";
    std::vector<NPVariant> argLists[] = {{}, {StringArg(ignored), IntArg(7)}};
    for (auto& args : argLists) {
        NPVariant result;
        ASSERT_TRUE(obj->_class->invokeDefault(obj, args.data(), static_cast<std::uint32_t>(args.size()), &result));
        EXPECT_EQ("default method return val", ResultString(result));
        EXPECT_EQ(25u, result.value.stringValue.UTF8Length);
        EXPECT_EQ('\0', result.value.stringValue.UTF8Characters[25]);
        host.ReleaseVariant(result);
    }
    EXPECT_EQ(0u, host.OutstandingAllocations());
}

// A limit of 0 makes the very next memalloc return null. The call then fails and leaves the Int32
// result in place.
TEST_F(Scripting, DefaultTextWithoutBrowserMemoryFails) {
    NPObject* obj = Object();
    host.FailAllocationsAfter(0);
    NPVariant result = IntArg(5);
    EXPECT_FALSE(obj->_class->invokeDefault(obj, nullptr, 0, &result));
    EXPECT_EQ(NPVariantType_Int32, result.type);
}

// Names are case-sensitive, so "selectCertificate" is unknown; the call fails and result keeps its
// Int32.
TEST_F(Scripting, UnknownMethodLeavesResultUntouched) {
    NPVariant result = IntArg(5);
    NPObject* obj = Object();
    EXPECT_FALSE(obj->_class->invoke(obj, host.Id("selectCertificate"), nullptr, 0, &result));
    EXPECT_EQ(NPVariantType_Int32, result.type);
}

// UTF8FromIdentifier is expected to be called zero times across hits, misses, a property check and
// a call, so identifiers are never turned into text here.
TEST_F(Scripting, NamesAreNotAskedForWhileTracingIsOff) {
    NPObject* obj = Object();
    NPVariant result;
    obj->_class->hasMethod(obj, host.Id("GetLastErrorDesc"));
    obj->_class->hasMethod(obj, host.Id("Nope"));
    obj->_class->hasProperty(obj, host.Id("Nope"));
    ASSERT_TRUE(obj->_class->invoke(obj, host.Id("GetLastErrorDesc"), nullptr, 0, &result));
    host.ReleaseVariant(result);
    EXPECT_EQ(0, host.UTF8FromIdentifierCalls());
}

// A second instance and object, made with a null MIME type. An empty subject sets an error on the
// fixture's object only; the other object still reports code 0x00000000.
TEST_F(Scripting, TwoObjectsKeepTheirOwnLastError) {
    _NPP second{};
    ASSERT_EQ(NPERR_NO_ERROR, pluginFuncs.newp(nullptr, &second, 1, 0, nullptr, nullptr, nullptr));
    NPObject* other = nullptr;
    ASSERT_EQ(NPERR_NO_ERROR, pluginFuncs.getvalue(&second, NPPVpluginScriptableNPObject, &other));

    std::string empty;
    NPVariant result;
    EXPECT_FALSE(Call("GetSignCertInfo", {StringArg(empty)}, result));
    EXPECT_NE(std::string::npos, LastErrorDesc().find("(0x80070057)"));

    NPVariant otherResult;
    ASSERT_TRUE(other->_class->invoke(other, host.Id("GetLastErrorDesc"), nullptr, 0, &otherResult));
    EXPECT_NE(std::string::npos, ResultString(otherResult).find("(0x00000000)"));
    host.ReleaseVariant(otherResult);

    // TearDown handles only the fixture's instance, so this one is released and destroyed here.
    host.Funcs().releaseobject(other);
    EXPECT_EQ(NPERR_NO_ERROR, pluginFuncs.destroy(&second, nullptr));
}

}  // namespace

namespace {

// Page script run inside a call (here by the origin look-up; in a browser by the picker's loop)
// removes the object: the instance is destroyed and the page drops its reference. The object
// lives until the call returns and goes away then.
TEST_F(Scripting, ObjectOutlivesACallDuringWhichItsInstanceGoesAway) {
    // With no document origin the gate reads location.href, which fires the hook in the middle of
    // GetSignCertInfo.
    host.SetDocumentOrigin(std::nullopt);
    host.SetLocationHref("https://bank.example/");
    // 99 cannot be a real count here, so any other value shows the hook ran.
    std::size_t freedDuringCall = 99;
    host.OnHrefRead([this, &freedDuringCall] {
        const std::size_t live = host.LiveObjects();
        host.Funcs().releaseobject(object);
        object = nullptr;
        EXPECT_EQ(NPERR_NO_ERROR, pluginFuncs.destroy(&npp, nullptr));
        // The count of objects freed inside the call must be 0. After the call returns,
        // LiveObjects must also reach 0.
        freedDuringCall = live - host.LiveObjects();
    });
    NPObject* obj = Object();
    NPVariant result;
    std::string subject = "SubjectDN";
    // The temporary vector lives to the end of the full expression, so the argument stays valid
    // for the whole call.
    EXPECT_FALSE(obj->_class->invoke(obj, host.Id("GetSignCertInfo"), std::vector<NPVariant>{StringArg(subject)}.data(),
                                     1, &result));
    EXPECT_EQ(0u, freedDuringCall);
    EXPECT_EQ(0u, host.LiveObjects());
}

}  // namespace
