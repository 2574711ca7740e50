// PNG decoding through GDI+. GDI+ may decode a stream's image lazily and keep reading the stream,
// so the decoded image is copied into a bitmap of its own before the memory block is freed.
#include "ui/win/foundation_library.h"

#include <objidl.h>
#include <gdiplus.h>

#include <cstring>

#include "resources/status_codes.h"
#include "trace/trace.h"
#include "ui/image_resource.h"

namespace gdip = Gdiplus::DllExports;

namespace {

// Maps the thread's last error to an HRESULT. Any mapping that is not a failure becomes E_FAIL, so
// an error path that returns this value never reports success.
HRESULT LastErrorStatus() {
    const HRESULT hr = StatusFromError(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

// A copy of image with its own pixels (32-bit ARGB), or null.
Gdiplus::GpImage* OwnPixels(Gdiplus::GpImage* image) {
    // A zero width or height is treated as no image.
    UINT width = 0, height = 0;
    if (gdip::GdipGetImageWidth(image, &width) != Gdiplus::Ok || gdip::GdipGetImageHeight(image, &height) != Gdiplus::Ok ||
        width == 0 || height == 0)
        return nullptr;
    Gdiplus::GpBitmap* bitmap = nullptr;
    // With a null scan0 and a zero stride, GDI+ allocates the bitmap's pixel memory itself, so the
    // copy depends on nothing the caller holds.
    if (gdip::GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, PixelFormat32bppARGB,
                                        nullptr, &bitmap) != Gdiplus::Ok)
        return nullptr;
    Gdiplus::GpGraphics* graphics = nullptr;
    bool drawn = false;
    if (gdip::GdipGetImageGraphicsContext(bitmap, &graphics) == Gdiplus::Ok) {
        // SourceCopy writes each source pixel, alpha included, in place of the new bitmap's
        // contents instead of blending over them.
        gdip::GdipSetCompositingMode(graphics, Gdiplus::CompositingModeSourceCopy);
        drawn = gdip::GdipDrawImageRectI(graphics, image, 0, 0, static_cast<INT>(width), static_cast<INT>(height)) ==
                Gdiplus::Ok;
        gdip::GdipDeleteGraphics(graphics);
    }
    // When the draw fails, the bitmap made above is disposed here so that a failure leaks nothing.
    if (!drawn) {
        gdip::GdipDisposeImage(bitmap);
        return nullptr;
    }
    return bitmap;
}

}  // namespace

void GpImageDeleter::operator()(void* image) const {
    gdip::GdipDisposeImage(static_cast<Gdiplus::GpImage*>(image));
}

// The resource bytes stay owned by the module. _LoadImageFromData copies them before it decodes,
// so the image does not depend on the locked resource.
HRESULT LoadImageFromResource(HMODULE hModule, WORD wResourceId, ImagePtr* ppImage) {
    TraceHelper trace("LoadImageFromResource");
    WriteTraceRecord(TRACE_INFO, TraceUnit::FoundationLibrary, FoundationLibrary_ResourceId,
                     static_cast<std::uint32_t>(wResourceId));
    const BYTE* lpResData = nullptr;
    DWORD dwResSize = 0;
    HRESULT hr = LockPngResource(trace, hModule, wResourceId, &lpResData, &dwResSize);
    if (FAILED(hr)) return hr;
    hr = _LoadImageFromData(dwResSize, lpResData, ppImage);
    TRACE_STEP(hr, W("_LoadImageFromData"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
    return hr;
}

HRESULT _LoadImageFromData(DWORD dwImageDataSize, const BYTE* pImageData, ImagePtr* ppImage) {
    TraceHelper trace("_LoadImageFromData");
    WriteTraceRecord(TRACE_INFO, TraceUnit::FoundationLibrary, FoundationLibrary_DataSize, dwImageDataSize);
    if (!pImageData || dwImageDataSize == 0 || !ppImage) {
        TRACE_STEP(E_INVALIDARG, W("Check parameter"), W("pImageData == NULL || dwImageDataSize == 0"));
        return E_INVALIDARG;
    }
    // The stream has to read from an HGLOBAL, so the bytes are copied into fixed global memory of
    // exactly that size.
    HGLOBAL hMemoryObject = GlobalAlloc(0, dwImageDataSize);
    if (!hMemoryObject) {
        const HRESULT hr = LastErrorStatus();
        TRACE_STEP(hr, W("GlobalAlloc"), W("hMemoryObject == NULL"));
        return hr;
    }
    void* pMemoryBlock = GlobalLock(hMemoryObject);
    if (!pMemoryBlock) {
        const HRESULT hr = LastErrorStatus();
        TRACE_STEP(hr, W("GlobalLock"), W("pMemoryBlock == NULL"));
        GlobalFree(hMemoryObject);
        return hr;
    }
    std::memcpy(pMemoryBlock, pImageData, dwImageDataSize);
    IStream* pStream = nullptr;
    // FALSE keeps the stream from freeing the HGLOBAL on release. This function frees it itself
    // below, on the success path and on the failure path alike.
    HRESULT hr = CreateStreamOnHGlobal(hMemoryObject, FALSE, &pStream);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("CreateStreamOnHGlobal"), W("FAILED(hResult)"));
    } else {
        Gdiplus::GpImage* decoded = nullptr;
        // The returned status is not checked; a null decoded image stands for the failure. The
        // stream is released only after the copy is made and the decoded image is disposed, so
        // lazy reads still find the memory.
        gdip::GdipLoadImageFromStream(pStream, &decoded);
        Gdiplus::GpImage* image = decoded ? OwnPixels(decoded) : nullptr;
        if (decoded) gdip::GdipDisposeImage(decoded);
        if (!image) {
            hr = E_POINTER;
            TRACE_STEP(hr, W("FromStream"), W("*ppImage == NULL"));
        } else {
            // reset disposes any image ppImage already held before it takes the new one.
            ppImage->reset(image);
            hr = S_OK;
        }
        pStream->Release();
    }
    // Once the lock has succeeded, every path leaves through here: unlock, then free.
    GlobalUnlock(hMemoryObject);
    GlobalFree(hMemoryObject);
    return hr;
}
