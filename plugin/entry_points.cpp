#include <cstring>

#include "plugin/ScriptablePluginObject.h"
#include "plugin/browser_services.h"
#include "plugin/plugin.h"
#include "resources/resources.h"
#include "trace/trace.h"

namespace {

// Linux hosts register a module from this description alone, so it lists the type of the version
// record first (what pages written for the deployed module embed), then the module's own type.
constexpr char kMIMEDescription[] =
    "application/npQuarvex.Tolmera.x86:*:npQuarvex certificate utilities;"
    "application/npQuarvex:*:npQuarvex certificate utilities";
constexpr char kModuleName[] = "npQuarvex.Tolmera.x86";
constexpr char kModuleDescription[] = "npQuarvex certificate utilities";

// Resources are reached through the module's own handle from the moment it is loaded.
__attribute__((constructor)) void OnModuleAttach() { AttachModuleResources(); }

}  // namespace

NPError GetEntryPoints(NPPluginFuncs* pFuncs) {
    TraceHelper trace("GetEntryPoints");
    WriteTraceRecord(TRACE_INFO, TraceUnit::ModuleEntry, ModuleEntry_GetEntryPoints);
    g_pScriptableClass = &g_ScriptableClass;
    if (!pFuncs || pFuncs->size < kMinPluginFuncsSize) return NPERR_INVALID_FUNCTABLE_ERROR;
    pFuncs->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    pFuncs->newp = NPP_New;
    pFuncs->destroy = NPP_Destroy;
    pFuncs->setwindow = NPP_SetWindow;
    pFuncs->newstream = NPP_NewStream;
    pFuncs->destroystream = NPP_DestroyStream;
    pFuncs->asfile = NPP_StreamAsFile;
    pFuncs->writeready = NPP_WriteReady;
    pFuncs->write = NPP_Write;
    pFuncs->print = NPP_Print;
    pFuncs->event = NPP_HandleEvent;
    pFuncs->urlnotify = NPP_URLNotify;
    pFuncs->javaClass = nullptr;
    pFuncs->getvalue = NPP_GetValue;
    pFuncs->setvalue = NPP_SetValue;
    return NPERR_NO_ERROR;
}

// Tracing is set up by NP_Initialize before its own scope opens.
NPError Initialize(NPNetscapeFuncs* pBrowserFuncs) {
    TraceHelper trace("Initialize");
    WriteTraceRecord(TRACE_INFO, TraceUnit::ModuleEntry, ModuleEntry_Initialize);
    if (!pBrowserFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    if ((pBrowserFuncs->version >> 8) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    if (pBrowserFuncs->size < kMinBrowserFuncsSize) return NPERR_INVALID_FUNCTABLE_ERROR;

    // Every service from geturl up to setexception, except the two Java entries.
    g_NPNFuncs = NPNetscapeFuncs{};
    g_NPNFuncs.size = pBrowserFuncs->size;
    g_NPNFuncs.version = pBrowserFuncs->version;
    constexpr std::size_t first = offsetof(NPNetscapeFuncs, geturl);
    constexpr std::size_t end = offsetof(NPNetscapeFuncs, setexception) + sizeof(NPN_SetExceptionProcPtr);
    std::memcpy(reinterpret_cast<char*>(&g_NPNFuncs) + first, reinterpret_cast<const char*>(pBrowserFuncs) + first,
                end - first);
    g_NPNFuncs.getJavaEnv = nullptr;
    g_NPNFuncs.getJavaPeer = nullptr;
    return NPERR_NO_ERROR;
}

NPError Shutdown() {
    TraceHelper trace("Shutdown");
    return NPERR_NO_ERROR;
}

const char* NPP_GetMIMEDescription() {
    TraceHelper trace("NPP_GetMIMEDescription");
    return kMIMEDescription;
}

const char* GetMIMEDescription() {
    TraceHelper trace("GetMIMEDescription");
    WriteTraceRecord(TRACE_INFO, TraceUnit::ModuleEntry, ModuleEntry_GetMIMEDescription);
    return NPP_GetMIMEDescription();
}

NPError GetModuleValue(NPPVariable variable, void* value) {
    TraceHelper trace("GetModuleValue");
    WriteTraceRecord(TRACE_INFO, TraceUnit::ModuleEntry, ModuleEntry_GetValue, static_cast<std::int32_t>(variable));
    if (!value) return NPERR_INVALID_PARAM;
    switch (variable) {
        case NPPVpluginNameString:
            *static_cast<const char**>(value) = kModuleName;
            return NPERR_NO_ERROR;
        case NPPVpluginDescriptionString:
            *static_cast<const char**>(value) = kModuleDescription;
            return NPERR_NO_ERROR;
        default:
            return NPERR_INVALID_PARAM;
    }
}
