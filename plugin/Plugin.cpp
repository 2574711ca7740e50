/*
 * Ties each browser instance to one CPlugin by storing the object in the instance's pdata. The
 * instance's scripting object is created lazily on the first request, and the CPlugin keeps one
 * reference to it until destruction. shut lets a pending script call end before teardown.
 */
#include "plugin/Plugin.h"

#include "plugin/ScriptablePluginObject.h"
#include "plugin/browser_services.h"
#include "trace/trace.h"

CPlugin::CPlugin(NPP pNPInstance) : m_pNPInstance(pNPInstance), m_pScriptableObject(nullptr) {
    TraceHelper trace("CPlugin::CPlugin");
    // The browser hands pdata back with every call for this instance, which is how those calls
    // reach this CPlugin.
    m_pNPInstance->pdata = this;
}

CPlugin::~CPlugin() {
    TraceHelper trace("CPlugin::~CPlugin");
    if (m_pScriptableObject) NPN_ReleaseObject(m_pScriptableObject);
    m_pScriptableObject = nullptr;
}

void CPlugin::shut() {
    TraceHelper trace("CPlugin::shut");
    // The scripting object may be inside a call that waits for the picker; that call must end.
    if (m_pScriptableObject) static_cast<CScriptablePluginObject*>(m_pScriptableObject)->InstanceDestroyed();
}

std::int16_t CPlugin::handleEvent(void*) {
    TraceHelper trace("CPlugin::handleEvent");
    return 0;
}

NPObject* CPlugin::GetScriptableObject() {
    TraceHelper trace("CPlugin::GetScriptableObject");
    if (!m_pScriptableObject) {
        if (!g_pScriptableClass) {
            WriteTraceRecord(TRACE_CRITICAL, TraceUnit::PluginInstance, PluginInstance_NoScriptableClass);
            return nullptr;
        }
        m_pScriptableObject = NPN_CreateObject(m_pNPInstance, g_pScriptableClass);
    }
    // NPN_CreateObject returns the object with one reference, kept by this CPlugin. Each request
    // adds one more for the caller, so the caller's release never frees the stored pointer.
    if (m_pScriptableObject) NPN_RetainObject(m_pScriptableObject);
    return m_pScriptableObject;
}
