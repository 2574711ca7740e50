// Locating the picker's images among the module's resources: the same steps on both platforms.
#include "ui/image_resource.h"

#include "resources/status_codes.h"

namespace {

// A failing call may leave last-error at zero or at a value that maps to success; E_FAIL keeps the
// result a failure in every case.
HRESULT LastErrorStatus() {
    const HRESULT hr = StatusFromError(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

HRESULT LockPngResource(const TraceHelper& trace, HMODULE hModule, WORD wResourceId, const BYTE** ppData,
                        DWORD* pdwSize) {
    const HRSRC hResource = FindResourceW(hModule, MAKEINTRESOURCEW(wResourceId), W("PNG"));
    if (!hResource) {
        const HRESULT hr = LastErrorStatus();
        TRACE_STEP(hr, W("FindResource"), W("hResource == NULL"));
        return hr;
    }
    TRACE_STEP(S_OK, W("FindResource"), nullptr);
    const DWORD dwResSize = SizeofResource(hModule, hResource);
    // A zero size is treated as a failure, so callers never receive an empty buffer.
    if (dwResSize == 0) {
        const HRESULT hr = LastErrorStatus();
        TRACE_STEP(hr, W("SizeofResource"), W("dwResSize == 0"));
        return hr;
    }
    TRACE_STEP(S_OK, W("SizeofResource"), nullptr);
    const HGLOBAL hData = LoadResource(hModule, hResource);
    // The handle is locked only when LoadResource returned one; a failure of either step ends in
    // the same branch.
    const auto* lpResData = static_cast<const BYTE*>(hData ? LockResource(hData) : nullptr);
    if (!lpResData) {
        const HRESULT hr = LastErrorStatus();
        TRACE_STEP(hr, W("LoadResource"), W("lpResData == NULL"));
        return hr;
    }
    TRACE_STEP(S_OK, W("LoadResource"), nullptr);
    *ppData = lpResData;
    *pdwSize = dwResSize;
    return S_OK;
}
