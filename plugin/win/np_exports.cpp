// The module's exported entry points in the Windows convention: the browser fetches the plug-in
// table with NP_GetEntryPoints and hands over its own with NP_Initialize. The export names and
// ordinals come from the module's .def file.
#include "chain/chain.h"
#include "plugin/plugin.h"
#include "trace/trace.h"

extern "C" {

NPError NP_OSCALL NP_GetEntryPoints(NPPluginFuncs* pFuncs) {
    TraceHelper trace("NP_GetEntryPoints");
    return GetEntryPoints(pFuncs);
}

// Tracing is set up before anything else, so that this scope's entry record opens the call.
NPError NP_OSCALL NP_Initialize(NPNetscapeFuncs* pBrowserFuncs) {
    ResolveTraceWriter();
    RegisterTraceProvider();
    TraceHelper trace("NP_Initialize");
    return Initialize(pBrowserFuncs);
}

NPError NP_OSCALL NP_Shutdown() {
    TraceHelper trace("NP_Shutdown");
    WriteTraceRecord(TRACE_INFO, TraceUnit::ModuleEntry, ModuleEntry_Shutdown);
    UnregisterTraceProvider();
    return Shutdown();
}

const char* NP_GetMIMEDescription() {
    TraceHelper trace("NP_GetMIMEDescription");
    return GetMIMEDescription();
}

// Called once by the installer (COM initialised, rights to the machine's stores): retired CA
// certificates out, the module's current chains in. The outcome goes to the trace only.
void NP_Install() {
    TraceHelper trace("NP_Install");
    WriteTraceRecord(TRACE_INFO, TraceUnit::ModuleEntry, ModuleEntry_Install);
    InstallCertificateChains();
}

}  // extern "C"
