/*
 * Implements the NPAPI scripting class. The browser calls the static entries in g_ScriptableClass
 * with an NPObject pointer, and each entry casts it and calls the matching virtual operation. The
 * object exposes only the four methods in kMethods. Invoke matches the identifier, checks the page
 * origin for all but GetLastErrorDesc, makes the browser window active for the call, and hands the
 * call to the adapter. Properties are refused, and a default call returns a fixed text.
 * InstanceDestroyed clears the instance, so gated calls are refused while the object waits for its
 * last release.
 */
#include "plugin/ScriptablePluginObject.h"

#include <cstring>
#include <new>
#include <string>

#include "pal/window.h"
#include "plugin/browser_services.h"
#include "trace/trace.h"

namespace {

using Adapter = bool (CScriptablePluginObject::*)(const NPVariant*, std::uint32_t, NPVariant*);

// Pairs a script-visible name with the member adapter that Invoke calls; every adapter has the
// Adapter signature.
struct MethodEntry {
    const char* name;
    Adapter adapter;
};

// Compared in this order; identifiers are fetched at each comparison, so they compare by value.
constexpr MethodEntry kMethods[] = {
    {"SelectCertificate", &CScriptablePluginObject::npSelectCertificate},
    {"GetSignCertInfo", &CScriptablePluginObject::npGetSignCertInfo},
    {"SignMsgPKCS7", &CScriptablePluginObject::npSignMsgPKCS7},
    {"GetLastErrorDesc", &CScriptablePluginObject::npGetLastErrorDesc},
};

// Text returned when script calls the object itself; its sizeof gives the length without strlen.
constexpr char kDefaultResult[] = "default method return val";

CScriptablePluginObjectBase* FromNPObject(NPObject* npobj) {
    // Relies on each object of this class being created by AllocateCScriptableObject as a
    // CScriptablePluginObject.
    return static_cast<CScriptablePluginObjectBase*>(npobj);
}

// For the length of one script call the thread's active window is the browser's top-level window
// of the calling instance, so that a window the call opens (the picker) has the right owner; the
// previous one comes back afterwards.
class ActiveBrowserWindow {
public:
    explicit ActiveBrowserWindow(NPP npp) {
        HWND window{};  // the browser hands out the platform's window: an X11 id or an HWND
        // The active window is left alone when the instance is gone, the query fails or no window
        // comes back; m_set then stays false.
        if (npp && NPN_GetValue(npp, NPNVnetscapeWindow, &window) == NPERR_NO_ERROR && window) {
            m_previous = SetActiveWindow(window);
            m_set = true;
        }
    }
    ~ActiveBrowserWindow() {
        // Restores only what the constructor changed, so a failed query never resets the active
        // window.
        if (m_set) SetActiveWindow(m_previous);
    }
    ActiveBrowserWindow(const ActiveBrowserWindow&) = delete;
    ActiveBrowserWindow& operator=(const ActiveBrowserWindow&) = delete;

private:
    HWND m_previous = 0;
    bool m_set = false;
};

}  // namespace

// Entries follow the NPClass layout. allocate builds the derived object, and every other entry is
// a static of the base that dispatches virtually.
NPClass g_ScriptableClass = {
    NP_CLASS_STRUCT_VERSION_CTOR,
    AllocateCScriptableObject,
    CScriptablePluginObjectBase::_Deallocate,
    CScriptablePluginObjectBase::_Invalidate,
    CScriptablePluginObjectBase::_HasMethod,
    CScriptablePluginObjectBase::_Invoke,
    CScriptablePluginObjectBase::_InvokeDefault,
    CScriptablePluginObjectBase::_HasProperty,
    CScriptablePluginObjectBase::_GetProperty,
    CScriptablePluginObjectBase::_SetProperty,
    CScriptablePluginObjectBase::_RemoveProperty,
    CScriptablePluginObjectBase::_Enumerate,
    CScriptablePluginObjectBase::_Construct,
};
// Null until set to g_ScriptableClass; CPlugin::GetScriptableObject creates no object while it is
// null.
NPClass* g_pScriptableClass = nullptr;

// ---- base: defaults ----

void CScriptablePluginObjectBase::Invalidate() { TraceHelper trace("CScriptablePluginObjectBase::Invalidate"); }
// The base defaults answer false, so any operation the derived class does not override is reported
// to the browser as unsupported.
bool CScriptablePluginObjectBase::HasMethod(NPIdentifier) {
    TraceHelper trace("CScriptablePluginObjectBase::HasMethod");
    return false;
}
bool CScriptablePluginObjectBase::Invoke(NPIdentifier, const NPVariant*, std::uint32_t, NPVariant*) {
    TraceHelper trace("CScriptablePluginObjectBase::Invoke");
    return false;
}
bool CScriptablePluginObjectBase::InvokeDefault(const NPVariant*, std::uint32_t, NPVariant*) {
    TraceHelper trace("CScriptablePluginObjectBase::InvokeDefault");
    return false;
}
bool CScriptablePluginObjectBase::HasProperty(NPIdentifier) {
    TraceHelper trace("CScriptablePluginObjectBase::HasProperty");
    return false;
}
bool CScriptablePluginObjectBase::GetProperty(NPIdentifier, NPVariant*) {
    TraceHelper trace("CScriptablePluginObjectBase::GetProperty");
    return false;
}
bool CScriptablePluginObjectBase::SetProperty(NPIdentifier, const NPVariant*) {
    TraceHelper trace("CScriptablePluginObjectBase::SetProperty");
    return false;
}
bool CScriptablePluginObjectBase::RemoveProperty(NPIdentifier) {
    TraceHelper trace("CScriptablePluginObjectBase::RemoveProperty");
    return false;
}
bool CScriptablePluginObjectBase::Enumerate(NPIdentifier**, std::uint32_t*) {
    TraceHelper trace("CScriptablePluginObjectBase::Enumerate");
    return false;
}
bool CScriptablePluginObjectBase::Construct(const NPVariant*, std::uint32_t, NPVariant*) {
    TraceHelper trace("CScriptablePluginObjectBase::Construct");
    return false;
}

// ---- base: class entries ----

void CScriptablePluginObjectBase::_Deallocate(NPObject* npobj) {
    TraceHelper trace("CScriptablePluginObjectBase::_Deallocate");
    // Runs the derived object's virtual destructor; the browser calls this entry once the
    // reference count reaches zero.
    delete FromNPObject(npobj);
}
void CScriptablePluginObjectBase::_Invalidate(NPObject* npobj) {
    TraceHelper trace("CScriptablePluginObjectBase::_Invalidate");
    if (npobj) FromNPObject(npobj)->Invalidate();
}
bool CScriptablePluginObjectBase::_HasMethod(NPObject* npobj, NPIdentifier name) {
    TraceHelper trace("CScriptablePluginObjectBase::_HasMethod");
    // A null npobj answers false instead of being dereferenced; the other entries follow the same
    // rule.
    return npobj && FromNPObject(npobj)->HasMethod(name);
}
bool CScriptablePluginObjectBase::_Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                          std::uint32_t argCount, NPVariant* result) {
    TraceHelper trace("CScriptablePluginObjectBase::_Invoke");
    if (!npobj) return false;
    // The picker's nested loop runs page script, which may remove the object and make the
    // browser drop its references: the object outlives the call that runs the loop.
    NPN_RetainObject(npobj);
    const bool bSuccess = FromNPObject(npobj)->Invoke(name, args, argCount, result);
    // Released only after the result is computed. If this was the last reference, the object is
    // deallocated here, after Invoke has returned.
    NPN_ReleaseObject(npobj);
    return bSuccess;
}
bool CScriptablePluginObjectBase::_InvokeDefault(NPObject* npobj, const NPVariant* args, std::uint32_t argCount,
                                                 NPVariant* result) {
    TraceHelper trace("CScriptablePluginObjectBase::_InvokeDefault");
    return npobj && FromNPObject(npobj)->InvokeDefault(args, argCount, result);
}
bool CScriptablePluginObjectBase::_HasProperty(NPObject* npobj, NPIdentifier name) {
    TraceHelper trace("CScriptablePluginObjectBase::_HasProperty");
    return npobj && FromNPObject(npobj)->HasProperty(name);
}
bool CScriptablePluginObjectBase::_GetProperty(NPObject* npobj, NPIdentifier name, NPVariant* result) {
    TraceHelper trace("CScriptablePluginObjectBase::_GetProperty");
    return npobj && FromNPObject(npobj)->GetProperty(name, result);
}
bool CScriptablePluginObjectBase::_SetProperty(NPObject* npobj, NPIdentifier name, const NPVariant* value) {
    TraceHelper trace("CScriptablePluginObjectBase::_SetProperty");
    return npobj && FromNPObject(npobj)->SetProperty(name, value);
}
bool CScriptablePluginObjectBase::_RemoveProperty(NPObject* npobj, NPIdentifier name) {
    TraceHelper trace("CScriptablePluginObjectBase::_RemoveProperty");
    return npobj && FromNPObject(npobj)->RemoveProperty(name);
}
bool CScriptablePluginObjectBase::_Enumerate(NPObject* npobj, NPIdentifier** identifiers, std::uint32_t* count) {
    TraceHelper trace("CScriptablePluginObjectBase::_Enumerate");
    return npobj && FromNPObject(npobj)->Enumerate(identifiers, count);
}
bool CScriptablePluginObjectBase::_Construct(NPObject* npobj, const NPVariant* args, std::uint32_t argCount,
                                             NPVariant* result) {
    TraceHelper trace("CScriptablePluginObjectBase::_Construct");
    return npobj && FromNPObject(npobj)->Construct(args, argCount, result);
}

NPObject* AllocateCScriptableObject(NPP npp, NPClass*) {
    TraceHelper trace("AllocateCScriptableObject");
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_Allocate);
    // nothrow new turns an allocation failure into a null return instead of an exception.
    return new (std::nothrow) CScriptablePluginObject(npp);
}

// ---- the scripting object ----

CScriptablePluginObject::CScriptablePluginObject(NPP npp) : CScriptablePluginObjectBase(npp) {
    TraceHelper trace("CScriptablePluginObject::CScriptablePluginObject");
}

CScriptablePluginObject::~CScriptablePluginObject() {
    TraceHelper trace("CScriptablePluginObject::~CScriptablePluginObject");
}

// Asks the browser for the name's text only when a logger wants it.
void CScriptablePluginObject::TraceIdentifier(WORD message, NPIdentifier name, std::int32_t extra, bool withExtra) {
    // Returns before NPN_UTF8FromIdentifier when info tracing is off, saving a browser call and an
    // allocation on each lookup.
    if (!TraceEnabled(TRACE_INFO)) return;
    NPUTF8* text = NPN_UTF8FromIdentifier(name);
    const char* shown = text;
    if (withExtra)
        WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, message, shown, extra);
    else
        WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, message, shown);
    // The text comes from the browser's allocator, so it goes back through NPN_MemFree.
    if (text) NPN_MemFree(text);
}

bool CScriptablePluginObject::HasMethod(NPIdentifier name) {
    TraceHelper trace("CScriptablePluginObject::HasMethod");
    TraceIdentifier(ScriptablePluginObject_MethodName, name, 0, false);
    // Stops at the first match. A name outside kMethods is logged as an error and reported
    // missing.
    for (const MethodEntry& method : kMethods)
        if (name == NPN_GetStringIdentifier(method.name)) return true;
    WriteTraceRecord(TRACE_ERROR, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_NoSuchMethod);
    return false;
}

bool CScriptablePluginObject::Invoke(NPIdentifier name, const NPVariant* args, std::uint32_t argCount,
                                     NPVariant* result) {
    TraceHelper trace("CScriptablePluginObject::Invoke");
    TraceIdentifier(ScriptablePluginObject_InvokeName, name, static_cast<std::int32_t>(argCount), true);
    for (const MethodEntry& method : kMethods) {
        if (name != NPN_GetStringIdentifier(method.name)) continue;
        // Only the page's description of the last status stays open to a page that may not use the agent.
        const bool gated = method.adapter != &CScriptablePluginObject::npGetLastErrorDesc;
        // An object whose instance is gone has no page to allow.
        if (gated && (!m_npp || !m_originGate.Allows(m_npp)))
            return RefusePageOrigin(method.adapter == &CScriptablePluginObject::npSelectCertificate, result);
        // The window is set only while the adapter runs, and the destructor restores the previous
        // one after the adapter returns.
        ActiveBrowserWindow activeWindow(m_npp);
        return (this->*method.adapter)(args, argCount, result);
    }
    // Reached only for names outside kMethods.
    WriteTraceRecord(TRACE_CRITICAL, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_InvokeUnknown);
    return false;
}

// The call ends before it converts an argument or reaches a store, a provider or the selection;
// the agent keeps E_ACCESSDENIED as its last status so that GetLastErrorDesc describes it.
bool CScriptablePluginObject::RefusePageOrigin(bool booleanResult, NPVariant* result) {
    TraceHelper trace("CScriptablePluginObject::RefusePageOrigin");
    if (TraceEnabled(TRACE_ERROR)) {
        pal::WString reason = W("origin not allowed: ");
        // Each byte is widened one to one, so every byte of 0x80 or above shows as '?' instead of
        // a wrong character.
        for (char c : m_originGate.ShownOrigin())
            reason.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<WCHAR>(c) : W('?'));
        TRACE_STEP(E_ACCESSDENIED, W("Check page origin"), reason.c_str());
    }
    m_objCryptoAgent.RecordRefusal(E_ACCESSDENIED);
    if (result) {
        // Matches the result type of the refused method, so script sees the same shape as on its
        // other failures.
        if (booleanResult)
            BOOLEAN_TO_NPVARIANT(false, *result);
        else
            NULL_TO_NPVARIANT(*result);
    }
    return false;
}

void CScriptablePluginObject::InstanceDestroyed() {
    TraceHelper trace("CScriptablePluginObject::InstanceDestroyed");
    // Cleared first, so any later gated call is refused by Invoke, and ActiveBrowserWindow skips
    // the window query.
    m_npp = nullptr;
    m_objCryptoAgent.CancelPicker();
}

bool CScriptablePluginObject::InvokeDefault(const NPVariant*, std::uint32_t, NPVariant* result) {
    TraceHelper trace("CScriptablePluginObject::InvokeDefault");
    // sizeof counts the terminator, so length excludes it, and length + 1 also copies the
    // terminator.
    constexpr std::uint32_t length = sizeof(kDefaultResult) - 1;
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_DefaultLength, length);
    if (!result) return false;
    // Allocated with NPN_MemAlloc because the browser frees the string held by result.
    auto* memory = static_cast<char*>(NPN_MemAlloc(length + 1));
    if (!memory) return false;
    std::memcpy(memory, kDefaultResult, length + 1);
    STRINGN_TO_NPVARIANT(memory, length, *result);
    return true;
}

bool CScriptablePluginObject::HasProperty(NPIdentifier name) {
    TraceHelper trace("CScriptablePluginObject::HasProperty");
    TraceIdentifier(ScriptablePluginObject_PropertyName, name, 0, false);
    // Only logs the name; the object has no properties, so every lookup answers false.
    return false;
}

bool CScriptablePluginObject::GetProperty(NPIdentifier name, NPVariant*) {
    TraceHelper trace("CScriptablePluginObject::GetProperty");
    TraceIdentifier(ScriptablePluginObject_PropertyName, name, 0, false);
    return false;
}

bool CScriptablePluginObject::SetProperty(NPIdentifier name, const NPVariant*) {
    TraceHelper trace("CScriptablePluginObject::SetProperty");
    TraceIdentifier(ScriptablePluginObject_PropertyName, name, 0, false);
    return false;
}
