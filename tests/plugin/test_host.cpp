/*
 * Implements a fake browser for the plugin tests. Its NPN function table points to static members
 * that reach the one live TestHost through g_current. It records each memalloc block, created
 * object and identifier, so tests can count leaks, and it throws on frees or releases of pointers
 * it never handed out. It answers the page questions (document origin, window, location.href,
 * framing hrefs) from state the tests set. A single page-object class with only getProperty serves
 * as both the window and its location. Helpers at the end build argument variants and read string
 * results.
 */
#include "tests/plugin/test_host.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pal/window.h"
#include "trace/trace.h"

namespace {
// The static callbacks reach the host through this pointer; the constructor sets it and the
// destructor clears it.
TestHost* g_current = nullptr;

// The tests name windows by number; the platform's handle is an X11 id or a Windows pointer.
HWND WindowOfNumber(unsigned long number) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(number)); }
// The inverse of WindowOfNumber, so a stored number survives the round trip through HWND.
unsigned long NumberOfWindow(HWND window) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window)); }

// The page's window and its location: one property each ("location", then "href").
bool PageObjectGetProperty(NPObject* obj, NPIdentifier name, NPVariant* result);
// With allocate and deallocate null, CreateObject mallocs a bare NPObject for this class and
// ReleaseObject frees it with std::free.
NPClass g_pageObjectClass = {NP_CLASS_STRUCT_VERSION_CTOR, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, PageObjectGetProperty, nullptr, nullptr, nullptr, nullptr};
// Each window request overwrites this, and location objects never match it; that is how
// getProperty and Evaluate tell the two apart.
NPObject* g_windowTag = nullptr;  // the window object currently handed out, to tell it from its location
}  // namespace

TestHost* TestHost::Current() { return g_current; }

// A second live host throws std::logic_error, because the callbacks share g_current.
TestHost::TestHost() {
    if (g_current) throw std::logic_error("one test host at a time");
    g_current = this;
    m_funcs.size = sizeof(NPNetscapeFuncs);
    // Major 0 in the high byte and minor 27 in the low byte, giving 0x001B.
    m_funcs.version = (0 << 8) | 27;
    m_funcs.memalloc = MemAlloc;
    m_funcs.memfree = MemFree;
    m_funcs.getstringidentifier = GetStringIdentifier;
    m_funcs.utf8fromidentifier = UTF8FromIdentifier;
    m_funcs.createobject = CreateObject;
    m_funcs.retainobject = RetainObject;
    m_funcs.releaseobject = ReleaseObject;
    m_funcs.getvalue = GetValue;
    m_funcs.getproperty = GetProperty;
    m_funcs.evaluate = Evaluate;
    m_funcs.releasevariantvalue = ReleaseVariantValue;
}

// Blocks the module never freed are freed here, after the trace provider is unregistered.
TestHost::~TestHost() {
    // The browser shuts the module down before it goes away.
    UnregisterTraceProvider();
    for (void* p : m_allocations) std::free(p);
    g_current = nullptr;
}

NPIdentifier TestHost::Id(const std::string& name) { return GetStringIdentifier(name.c_str()); }

// Valid only for identifiers made by GetStringIdentifier, which point at strings this host owns.
std::string TestHost::Name(NPIdentifier id) const { return *static_cast<std::string*>(id); }

// The variant is set to void afterwards, so a second release does nothing.
void TestHost::ReleaseVariant(NPVariant& v) {
    if (v.type == NPVariantType_String) MemFree(const_cast<NPUTF8*>(v.value.stringValue.UTF8Characters));
    if (v.type == NPVariantType_Object) ReleaseObject(v.value.objectValue);
    VOID_TO_NPVARIANT(v);
}

// m_allocationsLeft at 0 fails the request, a positive value counts down, and a negative value
// never fails. For example, starting at 2, two requests succeed and the third gets null.
void* TestHost::MemAlloc(std::uint32_t size) {
    TestHost* host = g_current;
    if (host->m_allocationsLeft == 0) return nullptr;
    if (host->m_allocationsLeft > 0) --host->m_allocationsLeft;
    // GetActiveWindow answers 0 without a display; the swap reads the thread's value itself.
    const HWND active = SetActiveWindow(0);
    SetActiveWindow(active);
    host->m_activeAtAllocation = NumberOfWindow(active);
    // A zero-byte request gets one byte, so a distinct non-null pointer is recorded.
    void* p = std::malloc(size ? size : 1);
    if (p) host->m_allocations.insert(p);
    return p;
}


void TestHost::MemFree(void* p) {
    if (!p) return;
    // A pointer that is not recorded, including one already freed, throws instead of being freed.
    if (g_current->m_allocations.erase(p) != 1) throw std::logic_error("free of memory the host did not allocate");
    std::free(p);
}

// The same text always yields the same identifier. The string lives on the heap, so its address
// stays fixed as the map grows.
NPIdentifier TestHost::GetStringIdentifier(const NPUTF8* name) {
    auto& slot = g_current->m_identifiers[name];
    if (!slot) slot = std::make_unique<std::string>(name);
    return slot.get();
}

// The call count feeds UTF8FromIdentifierCalls. The copy comes from MemAlloc, so the caller frees
// it with memfree, and it is null when allocation fails.
NPUTF8* TestHost::UTF8FromIdentifier(NPIdentifier id) {
    ++g_current->m_utf8Calls;
    const std::string& name = *static_cast<std::string*>(id);
    auto* copy = static_cast<NPUTF8*>(MemAlloc(static_cast<std::uint32_t>(name.size() + 1)));
    if (copy) std::memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
}

// The object starts with one reference and is recorded so ReleaseObject can check it.
NPObject* TestHost::CreateObject(NPP npp, NPClass* aClass) {
    if (!aClass) return nullptr;
    NPObject* obj = aClass->allocate ? aClass->allocate(npp, aClass) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (!obj) return nullptr;
    obj->_class = aClass;
    obj->referenceCount = 1;
    g_current->m_objects.insert(obj);
    return obj;
}

NPObject* TestHost::RetainObject(NPObject* obj) {
    if (obj) ++obj->referenceCount;
    return obj;
}

// Unknown objects throw. At zero references the object leaves the set before it is deallocated.
void TestHost::ReleaseObject(NPObject* obj) {
    if (!obj) return;
    if (!g_current->m_objects.count(obj)) throw std::logic_error("release of an object the host does not know");
    if (--obj->referenceCount == 0) {
        g_current->m_objects.erase(obj);
        if (obj->_class->deallocate)
            obj->_class->deallocate(obj);
        else
            std::free(obj);
    }
}

// Window number 0 means the host has no window. Every document-origin query is counted, even one
// that fails; the origin comes back as a MemAlloc copy, or NPERR_OUT_OF_MEMORY_ERROR when
// allocation fails. Each window request creates a new object with one reference and makes it the
// window tag.
NPError TestHost::GetValue(NPP npp, NPNVariable variable, void* value) {
    TestHost* host = g_current;
    if (variable == NPNVnetscapeWindow) {
        if (!host->m_browserWindow) return NPERR_GENERIC_ERROR;
        *static_cast<HWND*>(value) = WindowOfNumber(host->m_browserWindow);
        return NPERR_NO_ERROR;
    }
    if (variable == NPNVdocumentOrigin) {
        ++host->m_pageQueries;
        if (!host->m_documentOrigin) return NPERR_GENERIC_ERROR;
        const std::string& origin = *host->m_documentOrigin;
        auto* copy = static_cast<char*>(MemAlloc(static_cast<std::uint32_t>(origin.size() + 1)));
        if (!copy) return NPERR_OUT_OF_MEMORY_ERROR;
        std::memcpy(copy, origin.c_str(), origin.size() + 1);
        *static_cast<char**>(value) = copy;
        return NPERR_NO_ERROR;
    }
    if (variable == NPNVWindowNPObject) {
        if (!host->m_window) return NPERR_GENERIC_ERROR;
        NPObject* window = CreateObject(npp, &g_pageObjectClass);
        g_windowTag = window;
        *static_cast<NPObject**>(value) = window;
        return NPERR_NO_ERROR;
    }
    return NPERR_GENERIC_ERROR;
}

// Forwards to the object's own class; an object without getProperty answers false.
bool TestHost::GetProperty(NPP, NPObject* obj, NPIdentifier name, NPVariant* result) {
    return obj && obj->_class->getProperty && obj->_class->getProperty(obj, name, result);
}

// The script text is ignored. Only the current window object gets an answer: each framing href
// prefixed by "\n", so {"a", "b"} becomes "\na\nb" and an empty list gives an empty string.
// Unreadable framing (nullopt) fails.
bool TestHost::Evaluate(NPP, NPObject* obj, NPString*, NPVariant* result) {
    TestHost* host = g_current;
    if (obj != g_windowTag || !host->m_framingHrefs) return false;
    std::string text;
    for (const std::string& href : *host->m_framingHrefs) text += "\n" + href;
    auto* copy = static_cast<char*>(MemAlloc(static_cast<std::uint32_t>(text.size() + 1)));
    if (!copy) return false;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    STRINGN_TO_NPVARIANT(copy, static_cast<std::uint32_t>(text.size()), *result);
    return true;
}

void TestHost::ReleaseVariantValue(NPVariant* v) {
    if (v) g_current->ReleaseVariant(*v);
}

namespace {
// The window's "location" is a new page object with one reference, owned by the caller. Any other
// page object answers "href" with a memalloc copy, but only while the host has an href set.
bool PageObjectGetProperty(NPObject* obj, NPIdentifier name, NPVariant* result) {
    TestHost* host = TestHost::Current();
    const std::string property = host->Name(name);
    if (obj == g_windowTag && property == "location") {
        NPObject* location = host->Funcs().createobject(nullptr, &g_pageObjectClass);
        result->type = NPVariantType_Object;
        result->value.objectValue = location;
        return true;
    }
    if (obj != g_windowTag && property == "href" && host->HasLocationHref()) {
        const std::string href = host->LocationHref();
        auto* copy = static_cast<char*>(host->Funcs().memalloc(static_cast<std::uint32_t>(href.size() + 1)));
        std::memcpy(copy, href.c_str(), href.size() + 1);
        STRINGN_TO_NPVARIANT(copy, static_cast<std::uint32_t>(href.size()), *result);
        return true;
    }
    return false;
}
}  // namespace

// The variant points into s without copying it.
NPVariant StringArg(const std::string& s) {
    NPVariant v;
    // The test keeps the string alive for the call; script strings are not terminated.
    STRINGN_TO_NPVARIANT(s.data(), static_cast<std::uint32_t>(s.size()), v);
    return v;
}

NPVariant BoolArg(bool b) {
    NPVariant v;
    BOOLEAN_TO_NPVARIANT(b, v);
    return v;
}

NPVariant IntArg(std::int32_t i) {
    NPVariant v;
    v.type = NPVariantType_Int32;
    v.value.intValue = i;
    return v;
}

NPVariant DoubleArg(double d) {
    NPVariant v;
    v.type = NPVariantType_Double;
    v.value.doubleValue = d;
    return v;
}

NPVariant NullArg() {
    NPVariant v;
    NULL_TO_NPVARIANT(v);
    return v;
}

// A non-string result yields a marker text, so a comparison fails with a readable value.
std::string ResultString(const NPVariant& v) {
    if (v.type != NPVariantType_String) return "<not a string>";
    return std::string(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length);
}
