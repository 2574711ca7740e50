/*
 * Implements the per-instance callbacks that GetEntryPoints puts into the plug-in table. PluginOf
 * reads each instance's pdata as a CPlugin. Event handling and scriptable-object requests go to
 * that CPlugin, and NPP_Destroy shuts it, deletes it and clears pdata. The window, stream, print
 * and URL callbacks only check the instance and accept whatever data arrives.
 */
#include <new>

#include "plugin/Plugin.h"
#include "plugin/plugin.h"
#include "trace/trace.h"

namespace {

// Precondition: instance is non-null, and every caller checks that first; a null pdata means no
// CPlugin is attached.
CPlugin* PluginOf(NPP instance) { return static_cast<CPlugin*>(instance->pdata); }

}  // namespace

NPError NPP_New(NPMIMEType pluginType, NPP instance, std::uint16_t mode, std::int16_t, char**, char**, NPSavedData*) {
    TraceHelper trace("NPP_New");
    WriteTraceRecord(TRACE_INFO, TraceUnit::PluginInstance, PluginInstance_NewInstance,
                     static_cast<const char*>(pluginType), static_cast<std::int32_t>(mode));
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    // The nothrow form gives null instead of throwing across the host's C boundary, and that null
    // becomes the out-of-memory error; the result is only tested here.
    if (!new (std::nothrow) CPlugin(instance)) return NPERR_OUT_OF_MEMORY_ERROR;
    return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
    TraceHelper trace("NPP_Destroy");
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    if (CPlugin* plugin = PluginOf(instance)) {
        // shut() runs before delete, and clearing pdata makes later callbacks for this instance
        // find no plug-in.
        plugin->shut();
        delete plugin;
        instance->pdata = nullptr;
    }
    return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow*) {
    TraceHelper trace("NPP_SetWindow");
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, std::uint16_t*) {
    TraceHelper trace("NPP_NewStream");
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason) {
    TraceHelper trace("NPP_DestroyStream");
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

void NPP_StreamAsFile(NPP, NPStream*, const char*) { TraceHelper trace("NPP_StreamAsFile"); }

std::int32_t NPP_WriteReady(NPP instance, NPStream*) {
    TraceHelper trace("NPP_WriteReady");
    // Offers a large window, so the host may hand over any chunk at once; the data is consumed
    // without being stored.
    return instance ? 0x0FFFFFFF : NPERR_INVALID_INSTANCE_ERROR;
}

std::int32_t NPP_Write(NPP instance, NPStream*, std::int32_t, std::int32_t len, void*) {
    TraceHelper trace("NPP_Write");
    // Reports all len bytes as taken and discards them, so the stream keeps flowing to its end.
    return instance ? len : NPERR_INVALID_INSTANCE_ERROR;
}

void NPP_Print(NPP, NPPrint*) { TraceHelper trace("NPP_Print"); }

std::int16_t NPP_HandleEvent(NPP instance, void* event) {
    TraceHelper trace("NPP_HandleEvent");
    // With no instance or no attached CPlugin, 0 reports the event as unhandled.
    if (instance && PluginOf(instance)) return PluginOf(instance)->handleEvent(event);
    return 0;
}

void NPP_URLNotify(NPP, const char*, NPReason, void*) { TraceHelper trace("NPP_URLNotify"); }

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
    TraceHelper trace("NPP_GetValue");
    WriteTraceRecord(TRACE_INFO, TraceUnit::PluginInstance, PluginInstance_GetValueVariable,
                     static_cast<std::int32_t>(variable));
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    CPlugin* plugin = PluginOf(instance);
    // Unlike the module-level GetModuleValue, a null value pointer here gives the generic error.
    if (!plugin || !value) return NPERR_GENERIC_ERROR;
    switch (variable) {
        case NPPVpluginNameString:
            *static_cast<const char**>(value) = "NPRuntimeTest";
            return NPERR_NO_ERROR;
        case NPPVpluginDescriptionString:
            *static_cast<const char**>(value) = "NPRuntime scriptability API test plugin";
            return NPERR_NO_ERROR;
        case NPPVpluginNeedsXEmbed:
            *static_cast<NPBool*>(value) = 1;
            return NPERR_NO_ERROR;
        case NPPVpluginScriptableNPObject: {
            NPObject* object = plugin->GetScriptableObject();
            *static_cast<NPObject**>(value) = object;
            // The out pointer is written even when it is null, so the caller always gets a value;
            // null is reported as a failure.
            return object ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
        }
        default:
            return NPERR_GENERIC_ERROR;
    }
}

NPError NPP_SetValue(NPP instance, NPNVariable, void*) {
    TraceHelper trace("NPP_SetValue");
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}
