// Image resources: found through the module's handle, decoded by gdk-pixbuf, kept as cairo
// surfaces so that drawing a row only scales them.
#include "ui/foundation_library.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <cstdint>

#include "trace/trace.h"
#include "ui/image_resource.h"

namespace {

struct GObjectUnref {
    // Lets unique_ptr hold the loader and drop its GObject reference on every return path.
    void operator()(void* p) const { g_object_unref(p); }
};

// The pixbuf's pixels as a premultiplied ARGB32 surface of its own (no display needed).
cairo_surface_t* SurfaceFromPixbuf(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), sourceStride = gdk_pixbuf_get_rowstride(pixbuf);
    // Only 8-bit RGB or RGBA is converted; other layouts return null, which the caller reports as
    // E_POINTER.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // An error surface is returned as is; the caller checks its status and destroys it through
    // ImagePtr.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    unsigned char* target = cairo_image_surface_get_data(surface);
    const int targetStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const guchar* in = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
        // Rows are addressed by each side's own stride, since either may pad a row beyond width
        // times pixel size.
        auto* out = reinterpret_cast<std::uint32_t*>(target + static_cast<std::ptrdiff_t>(y) * targetStride);
        for (int x = 0; x < width; ++x, in += channels) {
            // Three-channel pixbufs carry no alpha and are treated as opaque.
            const unsigned a = channels == 4 ? in[3] : 255;
            // Cairo's ARGB32 stores colour premultiplied by alpha, rounded to nearest; channel 200
            // at alpha 128 gives (200*128+127)/255 = 100.
            const auto premultiply = [a](unsigned c) { return (c * a + 127) / 255; };
            // Each pixel is one native 32-bit word with alpha in the top byte, which is how cairo
            // defines ARGB32 whatever the byte order.
            out[x] = (a << 24) | (premultiply(in[0]) << 16) | (premultiply(in[1]) << 8) | premultiply(in[2]);
        }
    }
    // Tells cairo that its pixels were written directly, so it drops any cached state before
    // drawing.
    cairo_surface_mark_dirty(surface);
    return surface;
}

}  // namespace

HRESULT LoadImageFromResource(HMODULE hModule, WORD wResourceId, ImagePtr* ppImage) {
    TraceHelper trace("LoadImageFromResource");
    WriteTraceRecord(TRACE_INFO, TraceUnit::FoundationLibrary, FoundationLibrary_ResourceId,
                     static_cast<std::uint32_t>(wResourceId));
    const BYTE* lpResData = nullptr;
    DWORD dwResSize = 0;
    // lpResData points into the module's resources and is not freed here.
    HRESULT hr = LockPngResource(trace, hModule, wResourceId, &lpResData, &dwResSize);
    if (FAILED(hr)) return hr;
    hr = _LoadImageFromData(dwResSize, lpResData, ppImage);
    TRACE_STEP(hr, W("_LoadImageFromData"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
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
        // Both steps must succeed, because a truncated image can be written without error and
        // still fail at close.
        decoded = written && closed;
    }
    // The pixbuf belongs to the loader and goes with it when the function returns; only the
    // converted surface survives.
    GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    ImagePtr image(pixbuf ? SurfaceFromPixbuf(pixbuf) : nullptr);
    // One branch covers a missing pixbuf, an unsupported layout and a cairo allocation failure
    // alike.
    if (!image || cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        TRACE_STEP(E_POINTER, W("FromStream"), W("*ppImage == NULL"));
        return E_POINTER;
    }
    TRACE_STEP(S_OK, W("FromStream"), nullptr);
    *ppImage = std::move(image);
    return S_OK;
}
