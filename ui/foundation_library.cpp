// Image resources: found through the module's handle, decoded by gdk-pixbuf, kept as cairo
// surfaces so that drawing a row only scales them.
#include "ui/foundation_library.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include "pal/resources.h"
#include "resources/status_codes.h"
#include "trace/trace.h"

namespace {

struct GObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};

HRESULT LastErrorStatus() {
    const HRESULT hr = StatusFromError(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

HRESULT LoadImageFromResource(HMODULE hModule, WORD wResourceId, ImagePtr* ppImage) {
    TraceHelper trace("LoadImageFromResource");
    WriteTraceRecord(TRACE_INFO, TraceUnit::FoundationLibrary, FoundationLibrary_ResourceId,
                     static_cast<std::uint32_t>(wResourceId));
    const HRSRC hResource = FindResourceW(hModule, MAKEINTRESOURCEW(wResourceId), W("PNG"));
    if (!hResource) {
        const HRESULT hr = LastErrorStatus();
        TRACE_STEP(hr, W("FindResource"), W("hResource == NULL"));
        return hr;
    }
    TRACE_STEP(S_OK, W("FindResource"), nullptr);
    const DWORD dwResSize = SizeofResource(hModule, hResource);
    if (dwResSize == 0) {
        const HRESULT hr = LastErrorStatus();
        TRACE_STEP(hr, W("SizeofResource"), W("dwResSize == 0"));
        return hr;
    }
    TRACE_STEP(S_OK, W("SizeofResource"), nullptr);
    const HGLOBAL hData = LoadResource(hModule, hResource);
    const auto* lpResData = static_cast<const BYTE*>(LockResource(hData));
    if (!lpResData) {
        const HRESULT hr = LastErrorStatus();
        TRACE_STEP(hr, W("LoadResource"), W("lpResData == NULL"));
        return hr;
    }
    TRACE_STEP(S_OK, W("LoadResource"), nullptr);
    const HRESULT hr = _LoadImageFromData(dwResSize, lpResData, ppImage);
    TRACE_STEP(hr, W("_LoadImageFromData"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
    FreeResource(hData);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT _LoadImageFromData(DWORD dwImageDataSize, const BYTE* pImageData, ImagePtr* ppImage) {
    TraceHelper trace("_LoadImageFromData");
    WriteTraceRecord(TRACE_INFO, TraceUnit::FoundationLibrary, FoundationLibrary_DataSize, dwImageDataSize);
    if (!pImageData || dwImageDataSize == 0 || !ppImage) {
        TRACE_STEP(E_INVALIDARG, W("Check parameter"), W("pImageData == NULL || dwImageDataSize == 0"));
        return E_INVALIDARG;
    }
    TRACE_STEP(S_OK, W("Check parameter"), nullptr);

    // The loader copies what it is given; the pixbuf and the surface made from it own their pixels.
    std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    bool decoded = false;
    if (loader) {
        const bool written = gdk_pixbuf_loader_write(loader.get(), pImageData, dwImageDataSize, nullptr);
        // Closing is required even after a failed write.
        const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
        decoded = written && closed;
    }
    GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    ImagePtr image(pixbuf ? gdk_cairo_surface_create_from_pixbuf(pixbuf, 1, nullptr) : nullptr);
    if (!image || cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        TRACE_STEP(E_POINTER, W("FromStream"), W("*ppImage == NULL"));
        return E_POINTER;
    }
    TRACE_STEP(S_OK, W("FromStream"), nullptr);
    *ppImage = std::move(image);
    return S_OK;
}
