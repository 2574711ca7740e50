#include "host/page.h"
#include "trace/trace.h"

namespace npq::host {

HRESULT CheckPageOrigins(const OriginAllowList& list, std::string_view frameOrigin,
                         const std::vector<std::string>& ancestors) {
    // An opaque origin ("null") has no entry to match. A framing page of another origin, even an
    // allowed one, refuses the frame as in the plug-in, where the frame cannot read its address.
    const auto origin = ParseSerializedOrigin(frameOrigin);
    if (!origin || !list.Allows(*origin)) return E_ACCESSDENIED;
    for (const std::string& ancestor : ancestors) {
        WriteTraceRecord(TRACE_INFO, TraceUnit::PluginInstance, PluginInstance_FramingPageOrigin, ancestor.c_str());
        const auto framing = ParseSerializedOrigin(ancestor);
        if (!framing || !(*framing == *origin)) return E_ACCESSDENIED;
    }
    return S_OK;
}

}  // namespace npq::host
