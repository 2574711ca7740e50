#include "plugin/page_origin.h"

#include <cstring>
#include <memory>
#include <vector>

#include "pal/registry.h"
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

UniqueObject WindowObject(NPP instance) {
    NPObject* window = nullptr;
    if (GetBrowserValue(instance, NPNVWindowNPObject, &window) != NPERR_NO_ERROR) return nullptr;
    return UniqueObject(window);
}

std::optional<std::string> LocationHref(NPP instance) {
    UniqueObject window = WindowObject(instance);
    if (!window) return std::nullopt;
    NPVariant location = GetBrowserProperty(instance, window.get(), "location");
    std::unique_ptr<NPVariant, VariantReleaser> locationHolder(&location);
    if (!NPVARIANT_IS_OBJECT(location)) return std::nullopt;
    NPVariant href = GetBrowserProperty(instance, location.value.objectValue, "href");
    std::unique_ptr<NPVariant, VariantReleaser> hrefHolder(&href);
    if (!NPVARIANT_IS_STRING(href)) return std::nullopt;
    const NPString& s = NPVARIANT_TO_STRING(href);
    return std::string(s.UTF8Characters, s.UTF8Length);
}

// Run in the page's frame, where the engine compares windows and applies its cross-origin rule:
// the href of each window from the parent up to the top, each after a line feed (a URL holds
// none), so that an empty text is a top-level page. Reading the location of a frame of another
// origin throws or gives no string, and so fails the whole look-up.
constexpr char kFramingHrefsScript[] =
    "(function () {"
    "  var hrefs = '';"
    "  for (var w = window, depth = 0; w !== w.top; ++depth) {"
    "    if (depth > 100) throw new Error('frames nested too deep');"
    "    w = w.parent;"
    "    var href = w.location.href;"
    "    if (typeof href !== 'string') throw new Error('framing page not readable');"
    "    hrefs += '\\n' + href;"
    "  }"
    "  return hrefs;"
    "})()";

// The addresses of the pages that frame this one, parent first; empty for a top-level page;
// nullopt when the browser cannot tell or one of them cannot be read.
std::optional<std::vector<std::string>> FramingPageHrefs(NPP instance) {
    if (!g_NPNFuncs.evaluate) return std::nullopt;
    UniqueObject window = WindowObject(instance);
    if (!window) return std::nullopt;
    NPString script{kFramingHrefsScript, sizeof(kFramingHrefsScript) - 1};
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    if (!g_NPNFuncs.evaluate(instance, window.get(), &script, &result)) return std::nullopt;
    std::unique_ptr<NPVariant, VariantReleaser> resultHolder(&result);
    if (!NPVARIANT_IS_STRING(result)) return std::nullopt;
    const NPString& text = NPVARIANT_TO_STRING(result);
    std::vector<std::string> hrefs;
    std::string_view rest(text.UTF8Characters, text.UTF8Length);
    if (!rest.empty() && rest.front() != '\n') return std::nullopt;
    while (!rest.empty()) {
        rest.remove_prefix(1);
        const std::size_t newline = rest.find('\n');
        hrefs.emplace_back(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline);
    }
    return hrefs;
}

// A page framed by a site that may not use the module could lure the user into signing there,
// so every framing page must be allowed too. Returns why the frames refuse the page, or nullopt.
std::optional<std::string> FramingPagesRefusal(NPP instance, const npq::OriginAllowList& list) {
    const auto hrefs = FramingPageHrefs(instance);
    if (!hrefs) {
        WriteTraceRecord(TRACE_ERROR, TraceUnit::PluginInstance, PluginInstance_FramingPagesUnread);
        return std::string("framed by a page that cannot be read");
    }
    for (const std::string& href : *hrefs) {
        WriteTraceRecord(TRACE_INFO, TraceUnit::PluginInstance, PluginInstance_FramingPageHref, href.c_str());
        const auto origin = npq::OriginOfUrl(href);
        if (!origin || !list.Allows(*origin)) return "framed by " + (origin ? origin->Serialize() : href);
    }
    return std::nullopt;
}

}  // namespace

PageOrigin ReadPageOrigin(NPP instance) {
    TraceHelper trace("ReadPageOrigin");
    PageOrigin page;
    if (auto reported = DocumentOriginFromHost(instance)) {
        page.origin = npq::ParseOriginText(*reported);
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
                             pal::MachineHivePath().c_str(), static_cast<std::uint32_t>(status));
        for (const std::string& line : rejected)
            WriteTraceRecord(TRACE_ERROR, TraceUnit::PluginInstance, PluginInstance_OriginEntryRejected, line.c_str());
        allowed = list.Allows(*page.origin);
        if (allowed) {
            if (auto refusal = FramingPagesRefusal(instance, list)) {
                allowed = false;
                m_shown += " " + *refusal;
            }
        }
    }
    m_state = allowed ? State::Allowed : State::Refused;
    WriteTraceRecord(allowed ? TRACE_INFO : TRACE_ERROR, TraceUnit::PluginInstance,
                     allowed ? PluginInstance_OriginAllowed : PluginInstance_OriginRefused, m_shown.c_str());
}
