/*
 * Holds the module's copy of the host function table and wraps each host service the module calls,
 * tracing every call through a TraceHelper scope. Until Initialize fills the table, every entry is
 * null, so each wrapper takes its fallback.
 */
#include "plugin/browser_services.h"

#include "trace/trace.h"

// Zero-initialised, so every service pointer stays null until Initialize copies the host's
// entries; the two Java entries are kept null even then.
NPNetscapeFuncs g_NPNFuncs{};

// Each wrapper forwards to the host table; a service the host did not provide behaves as a
// failed one instead of jumping through a null pointer.

void* NPN_MemAlloc(std::uint32_t size) {
    TraceHelper trace("NPN_MemAlloc");
    return g_NPNFuncs.memalloc ? g_NPNFuncs.memalloc(size) : nullptr;
}

NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value) {
    TraceHelper trace("NPN_GetValue");
    return g_NPNFuncs.getvalue ? g_NPNFuncs.getvalue(instance, variable, value) : NPERR_GENERIC_ERROR;
}

void NPN_MemFree(void* memory) {
    TraceHelper trace("NPN_MemFree");
    // With no host free function the block is simply left alone.
    if (g_NPNFuncs.memfree) g_NPNFuncs.memfree(memory);
}

NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name) {
    TraceHelper trace("NPN_GetStringIdentifier");
    return g_NPNFuncs.getstringidentifier ? g_NPNFuncs.getstringidentifier(name) : nullptr;
}

NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier) {
    TraceHelper trace("NPN_UTF8FromIdentifier");
    return g_NPNFuncs.utf8fromidentifier ? g_NPNFuncs.utf8fromidentifier(identifier) : nullptr;
}

NPObject* NPN_CreateObject(NPP instance, NPClass* aClass) {
    TraceHelper trace("NPN_CreateObject");
    return g_NPNFuncs.createobject ? g_NPNFuncs.createobject(instance, aClass) : nullptr;
}

NPObject* NPN_RetainObject(NPObject* object) {
    TraceHelper trace("NPN_RetainObject");
    // Without a host retain, the same pointer comes back and no reference is counted.
    return g_NPNFuncs.retainobject ? g_NPNFuncs.retainobject(object) : object;
}

void NPN_ReleaseObject(NPObject* object) {
    TraceHelper trace("NPN_ReleaseObject");
    if (g_NPNFuncs.releaseobject) g_NPNFuncs.releaseobject(object);
}
