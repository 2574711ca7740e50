#include "plugin/page_origin.h"

#include <cstring>
#include <memory>

#include "plugin/browser_services.h"
#include "trace/trace.h"

namespace {

// The few browser services only the origin look-up needs; each tolerates a host that lacks it.
NPError GetBrowserValue(NPP instance, NPNVariable variable, void* value) {
    return g_NPNFuncs.getvalue ? g_NPNFuncs.getvalue(instance, variable, value) : NPERR_GENERIC_ERROR;
}

struct VariantReleaser {
    void operator()(NPVariant* v) const {
        if (g_NPNFuncs.releasevariantvalue) g_NPNFuncs.releasevariantvalue(v);
    }
};

struct ObjectReleaser {
    void operator()(NPObject* o) const { NPN_ReleaseObject(o); }
};
using UniqueObject = std::unique_ptr<NPObject, ObjectReleaser>;

// The value of object[name]; Void when the host cannot tell. The caller releases it.
NPVariant GetBrowserProperty(NPP instance, NPObject* object, const char* name) {
    NPVariant value;
    VOID_TO_NPVARIANT(value);
    if (!g_NPNFuncs.getproperty || !object) return value;
    const NPIdentifier id = NPN_GetStringIdentifier(name);
    if (!id || !g_NPNFuncs.getproperty(instance, object, id, &value)) VOID_TO_NPVARIANT(value);
    return value;
}

std::optional<std::string> DocumentOriginFromHost(NPP instance) {
    char* text = nullptr;
    if (GetBrowserValue(instance, NPNVdocumentOrigin, &text) != NPERR_NO_ERROR || !text) return std::nullopt;
    std::string origin(text);
    NPN_MemFree(text);
    return origin;
}

std::optional<std::string> LocationHref(NPP instance) {
    NPObject* rawWindow = nullptr;
    if (GetBrowserValue(instance, NPNVWindowNPObject, &rawWindow) != NPERR_NO_ERROR || !rawWindow)
        return std::nullopt;
    UniqueObject window(rawWindow);
    NPVariant location = GetBrowserProperty(instance, window.get(), "location");
    std::unique_ptr<NPVariant, VariantReleaser> locationHolder(&location);
    if (!NPVARIANT_IS_OBJECT(location)) return std::nullopt;
    NPVariant href = GetBrowserProperty(instance, location.value.objectValue, "href");
    std::unique_ptr<NPVariant, VariantReleaser> hrefHolder(&href);
    if (!NPVARIANT_IS_STRING(href)) return std::nullopt;
    const NPString& s = NPVARIANT_TO_STRING(href);
    return std::string(s.UTF8Characters, s.UTF8Length);
}

}  // namespace

PageOrigin ReadPageOrigin(NPP instance) {
    TraceHelper trace("ReadPageOrigin");
    PageOrigin page;
    if (auto reported = DocumentOriginFromHost(instance)) {
        page.origin = npq::ParseSerializedOrigin(*reported);
        page.shown = std::move(*reported);
        WriteTraceRecord(TRACE_INFO, TraceUnit::PluginInstance, PluginInstance_DocumentOrigin, page.shown.c_str());
    } else if (auto href = LocationHref(instance)) {
        page.origin = npq::OriginOfUrl(*href);
        page.shown = *href;
        WriteTraceRecord(TRACE_INFO, TraceUnit::PluginInstance, PluginInstance_LocationHref, href->c_str());
    } else {
        page.shown = "(the browser does not tell the page's address)";
    }
    if (page.origin) page.shown = page.origin->Serialize();
    return page;
}

void COriginGate::Decide(NPP instance) {
    TraceHelper trace("COriginGate::Decide");
    // Reading the page's location can run page script (a host whose location a page can
    // redefine); a call of the module from there is refused instead of deciding again.
    m_state = State::Refused;
    m_shown = "(page origin being read)";
    const PageOrigin page = ReadPageOrigin(instance);
    m_shown = page.shown;
    bool allowed = false;
    if (page.origin) {
        npq::OriginAllowList list;
        std::vector<std::string> rejected;
        const LONG status = npq::LoadOriginAllowList(&list, &rejected);
        if (status != ERROR_SUCCESS)
            WriteTraceRecord(TRACE_ERROR, TraceUnit::PluginInstance, PluginInstance_MachineOriginsUnread,
                             static_cast<std::uint32_t>(status));
        for (const std::string& line : rejected)
            WriteTraceRecord(TRACE_ERROR, TraceUnit::PluginInstance, PluginInstance_OriginEntryRejected, line.c_str());
        allowed = list.Allows(*page.origin);
    }
    m_state = allowed ? State::Allowed : State::Refused;
    WriteTraceRecord(allowed ? TRACE_INFO : TRACE_ERROR, TraceUnit::PluginInstance,
                     allowed ? PluginInstance_OriginAllowed : PluginInstance_OriginRefused, m_shown.c_str());
}
