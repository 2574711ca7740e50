/*
 * Copies a Shot's packed 32-bit pixels row by row into a cairo RGB24 image surface and saves that
 * surface as a PNG file at the given path.
 */
#include "tests/ui/shot_png.h"

#include <cairo.h>

namespace uitest {

bool WriteShotPng(const Shot& shot, const char* path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, shot.width, shot.height);
    auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Cairo may pad each row, so a row starts at y * stride, while the Shot's pixels are packed
    // width to a row.
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            reinterpret_cast<std::uint32_t*>(data + y * stride)[x] =
                shot.pixels[static_cast<std::size_t>(y * shot.width + x)];
    // Cairo must be told that its pixel data was written directly before it encodes the image.
    cairo_surface_mark_dirty(surface);
    const bool written = cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

}  // namespace uitest
