// The picker's images: PNG resources of the module decoded into cairo image surfaces that own
// their pixels. Internal to ui/.
#pragma once

#include <cairo.h>

#include <memory>

#include "pal/types.h"

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using ImagePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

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
