// The module's exported entry points (the Linux convention and the one that hands out the
// plug-in table separately). Only these symbols leave the shared library.
#include "chain/chain.h"
#include "pal/provider_host.h"
#include "plugin/plugin.h"
#include "trace/trace.h"
#include "ui/ui.h"

#define NPQ_EXPORT extern "C" __attribute__((visibility("default")))

NPQ_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* pFuncs) {
    TraceHelper trace("NP_GetEntryPoints");
    return GetEntryPoints(pFuncs);
}

// Linux hosts hand over both tables at once; the browser's is taken first, as on other hosts.
// Tracing is set up before anything else, so that this scope's entry record opens the call.
NPQ_EXPORT NPError NP_Initialize(NPNetscapeFuncs* pBrowserFuncs, NPPluginFuncs* pPluginFuncs) {
    ResolveTraceWriter();
    RegisterTraceProvider();
    TraceHelper trace("NP_Initialize");
    NPError result = Initialize(pBrowserFuncs);
    if (result == NPERR_NO_ERROR && pPluginFuncs) result = GetEntryPoints(pPluginFuncs);
    pal::SetProviderHost(TokenPinServices());
    return result;
}

NPQ_EXPORT NPError NP_Shutdown() {
    TraceHelper trace("NP_Shutdown");
    WriteTraceRecord(TRACE_INFO, TraceUnit::ModuleEntry, ModuleEntry_Shutdown);
    UnregisterTraceProvider();
    // The provider modules stay loaded after the browser unloads this module and its services.
    pal::SetProviderHost(nullptr);
    return Shutdown();
}

NPQ_EXPORT const char* NP_GetMIMEDescription() {
    TraceHelper trace("NP_GetMIMEDescription");
    return GetMIMEDescription();
}

NPQ_EXPORT NPError NP_GetValue(void*, NPPVariable variable, void* value) {
    TraceHelper trace("NP_GetValue");
    return GetModuleValue(variable, value);
}

// Called once by the installer (COM initialised, rights to the machine's stores): retired CA
// certificates out, the module's current chains in. The outcome goes to the trace only.
NPQ_EXPORT void NP_Install() {
    TraceHelper trace("NP_Install");
    WriteTraceRecord(TRACE_INFO, TraceUnit::ModuleEntry, ModuleEntry_Install);
    InstallCertificateChains();
}
