#include "host/page.h"

namespace npq::host {

HRESULT CheckPageOrigins(const OriginAllowList& list, std::string_view frameOrigin, std::string_view topOrigin) {
    // The browser's serialized origin of each; an opaque origin ("null") has no entry to match.
    for (std::string_view reported : {frameOrigin, topOrigin}) {
        const auto origin = ParseSerializedOrigin(reported);
        if (!origin || !list.Allows(*origin)) return E_ACCESSDENIED;
    }
    return S_OK;
}

}  // namespace npq::host
