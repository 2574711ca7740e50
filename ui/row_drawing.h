// Drawing of one certificate card and of the picker's texts: pure functions of their inputs into
// a cairo context, so that rows can be rendered and checked on an image surface without a display.
// Internal to ui/.
#pragma once

#include <cairo.h>

#include <string>

#include "pal/types.h"
#include "ui/card_layout.h"
#include "ui/display_item.h"

struct RowColour {
    double r, g, b;
};
constexpr RowColour Rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }
constexpr RowColour Rgb(CardRgb c) { return Rgb(c.r, c.g, c.b); }

// The highlight of a row: gradient top and bottom, border.
struct RowHighlight {
    RowColour top, bottom, border;
};
constexpr RowHighlight ToRowHighlight(const CardHighlight& h) { return {Rgb(h.top), Rgb(h.bottom), Rgb(h.border)}; }
constexpr RowHighlight kSelectedHighlight = ToRowHighlight(kSelectedCard);
constexpr RowHighlight kHoverHighlight = ToRowHighlight(kHoverCard);

// The three images a row uses; borrowed.
struct RowImages {
    cairo_surface_t* pSystemCertImage;
    cairo_surface_t* pKeyCertImage;
    cairo_surface_t* pFrameImage;
};

// The Pango family list of a face: the face, then the CJK and Latin sans faces of the system.
std::string PickerFontFamilies(const char* face);

// Draws text at (x, y) in the face (followed by the CJK and Latin sans faces of the system) with a
// cell height in pixels, cut without an ellipsis at rightLimit when rightLimit > 0. The average
// character width is the face's own: Pango has no setting for it.
void DrawTextWithFont(const char* face, cairo_t* cr, const pal::WString& text, int x, int y, int rightLimit,
                      int charWidth, int cellHeight, RowColour colour);

// One card of width x kRowHeight at the context's origin: white, the highlight of the state
// (selection wins over hover), icon, frame and four text lines.
void DrawCertificateRow(cairo_t* cr, const CertificateDisplayItem& item, bool selected, bool hovered, int width,
                        BOOL bNewerSystem, const RowImages& images);
