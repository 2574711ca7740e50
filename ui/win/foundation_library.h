// The picker's images on Windows: PNG resources of the module decoded by GDI+ into bitmaps that
// own their pixels. Internal to ui/win/.
#pragma once

#include <windows.h>

#include <memory>

// A GDI+ image (Gdiplus::GpImage, kept opaque here so that only the drawing files see GDI+),
// disposed when the owner goes.
struct GpImageDeleter {
    void operator()(void* image) const;
};
using ImagePtr = std::unique_ptr<void, GpImageDeleter>;

// PNG resource ids of the module.
constexpr WORD IDB_SYSTEM_CERTIFICATE = 105;
constexpr WORD IDB_KEY_CERTIFICATE = 106;
constexpr WORD IDB_CERTIFICATE_FRAME = 107;

// Decodes PNG resource id of the module. S_OK with a new image the caller owns; the last-error
// mapping when the resource is missing or empty; the decoder's status otherwise.
HRESULT LoadImageFromResource(HMODULE hModule, WORD wResourceId, ImagePtr* ppImage);
// Decodes count PNG bytes into a new image independent of them. E_INVALIDARG for no bytes or a
// zero count, E_POINTER when the bytes are not a decodable image.
HRESULT _LoadImageFromData(DWORD dwImageDataSize, const BYTE* pImageData, ImagePtr* ppImage);
