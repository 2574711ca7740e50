// Card layout in pixels relative to the row's top-left corner.
#include "ui/row_drawing.h"

#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "pal/unicode.h"
#include "ui/utf8_text.h"

namespace {

// Faces tried after the requested one: the CJK faces Debian ships, then Latin sans faces.
constexpr const char* kFallbackFaces = "Noto Sans CJK SC,WenQuanYi Zen Hei,DejaVu Sans,Liberation Sans,sans-serif";

// Deleter for std::unique_ptr, so the Pango layout is unreferenced on every path out of
// DrawTextWithFont.
struct LayoutUnref {
    void operator()(PangoLayout* p) const { g_object_unref(p); }
};
// Deleter for std::unique_ptr, so the font description is freed on every path out of
// DrawTextWithFont.
struct FontDescriptionFree {
    void operator()(PangoFontDescription* p) const { pango_font_description_free(p); }
};

// Fills the row inset by one pixel on each side with a vertical gradient running from y = 1 to
// kRowHeight - 1. The outer ring of pixels is left for StrokeBorder, which is drawn afterwards.
void FillGradient(cairo_t* cr, int width, const RowHighlight& h) {
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 1, 0, kRowHeight - 1);
    cairo_pattern_add_color_stop_rgb(gradient, 0, h.top.r, h.top.g, h.top.b);
    cairo_pattern_add_color_stop_rgb(gradient, 1, h.bottom.r, h.bottom.g, h.bottom.b);
    cairo_rectangle(cr, 1, 1, width - 2, kRowHeight - 2);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
}

// A 1-pixel outline on the half-pixel grid, corners of radius 3 (a 6 x 6 corner ellipse).
void StrokeBorder(cairo_t* cr, int width, RowColour colour) {
    constexpr double kRadius = kBorderCorner / 2.0, kPi = 3.14159265358979323846;
    // Edges lie on half pixels so that a line one pixel wide covers exactly one pixel column or
    // row instead of blurring over two. For example, with a width of 300 the right edge sits at
    // 299.5 and covers only pixel column 299.
    const double left = 0.5, top = 0.5, right = width - 0.5, bottom = kRowHeight - 0.5;
    // A new sub-path, so the first arc does not join to a current point left over from earlier
    // drawing.
    cairo_new_sub_path(cr);
    // Cairo angles grow clockwise with y pointing down, so these arcs run top-right, bottom-right,
    // bottom-left, top-left. Cairo adds the straight edges between consecutive arcs itself.
    cairo_arc(cr, right - kRadius, top + kRadius, kRadius, -kPi / 2, 0);
    cairo_arc(cr, right - kRadius, bottom - kRadius, kRadius, 0, kPi / 2);
    cairo_arc(cr, left + kRadius, bottom - kRadius, kRadius, kPi / 2, kPi);
    cairo_arc(cr, left + kRadius, top + kRadius, kRadius, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_stroke(cr);
}

// Scales the whole image into the box (x, y, width, height). Nothing is drawn for a null image or
// a zero-sized surface, which also keeps the divisions below from using a zero size.
void PaintImage(cairo_t* cr, cairo_surface_t* image, double x, double y, double width, double height) {
    if (!image) return;
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    if (w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // For example, a 32 x 32 image put into a 16 x 16 box is scaled by 0.5 on each axis. The save
    // and restore keep this transform and the image source out of later drawing.
    cairo_scale(cr, width / w, height / h);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace

// A null face gives only the fallback list. A face F gives "F," followed by the fallback list, so
// Pango tries F first.
std::string PickerFontFamilies(const char* face) {
    return face ? std::string(face) + "," + kFallbackFaces : std::string(kFallbackFaces);
}

void DrawTextWithFont(const char* face, cairo_t* cr, const pal::WString& text, int x, int y, int rightLimit,
                      int /*charWidth*/, int cellHeight, RowColour colour) {
    // Empty text draws nothing. A positive rightLimit at or left of x leaves no room at all, so
    // the function returns before building a font or layout. A rightLimit of zero or less means no
    // cut.
    if (text.empty()) return;
    if (rightLimit > 0 && rightLimit <= x) return;
    const std::string families = PickerFontFamilies(face);
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), families.c_str());
    pango_font_description_set_weight(font.get(), PANGO_WEIGHT_NORMAL);
    // The cell (ascent and descent) of these faces is about four thirds of their em.
    pango_font_description_set_absolute_size(font.get(), cellHeight * PANGO_SCALE * 3.0 / 4.0);

    // The layout is made from this cairo context, so it follows the context's transform and font
    // options.
    std::unique_ptr<PangoLayout, LayoutUnref> layout(pango_cairo_create_layout(cr));
    pango_layout_set_font_description(layout.get(), font.get());
    const std::string utf8 = ui::Utf8Text(text);
    // Pango takes UTF-8, so the wide text is converted first. Its byte length is passed
    // explicitly.
    pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));

    // The save and restore keep the clip and the source colour from leaking into later drawing.
    cairo_save(cr);
    if (rightLimit > 0) {
        int textHeight = 0;
        pango_layout_get_pixel_size(layout.get(), nullptr, &textHeight);
        // The clip is as wide as the room left and as tall as the laid-out text. For example, x =
        // 40 and rightLimit = 280 keep 240 pixels, and glyphs are cut mid-stroke with no ellipsis.
        cairo_rectangle(cr, x, y, rightLimit - x, textHeight);
        cairo_clip(cr);
    }
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

// Layers are painted back to front: white background, highlight, icon, frame, then text. Each
// layer covers the ones drawn before it.
void DrawCertificateRow(cairo_t* cr, const CertificateDisplayItem& item, bool selected, bool hovered, int width,
                        BOOL bNewerSystem, const RowImages& images) {
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, width, kRowHeight);
    cairo_fill(cr);

    if (selected || hovered) {
        const RowHighlight& highlight = selected ? kSelectedHighlight : kHoverHighlight;
        FillGradient(cr, width, highlight);
        StrokeBorder(cr, width, highlight.border);
    }

    // Only a dwKeyInHardware of exactly 1 picks the key icon; any other value picks the system
    // icon.
    PaintImage(cr, item.dwKeyInHardware == 1 ? images.pKeyCertImage : images.pSystemCertImage, kIconX, kIconY,
               kIconSize, kIconSize);
    if (images.pFrameImage) {
        // The frame is drawn at its natural size and centred vertically, with the same offset used
        // horizontally. For example, a row 60 high and a frame 48 high give an offset of 6.
        const unsigned frameWidth = static_cast<unsigned>(cairo_image_surface_get_width(images.pFrameImage));
        const unsigned frameHeight = static_cast<unsigned>(cairo_image_surface_get_height(images.pFrameImage));
        const unsigned offset = (kRowHeight - frameHeight) / 2;
        PaintImage(cr, images.pFrameImage, offset, offset, frameWidth, frameHeight);
    }

    // The name line uses nameHeight and the other three lines use detailHeight. All four lines
    // share the same right limit. The charWidth arguments are ignored by DrawTextWithFont.
    const CardFonts fonts = PickerFonts(bNewerSystem);
    const int limit = width - kRowTextRightMargin;
    constexpr RowColour kBlack{0, 0, 0};
    DrawTextWithFont(fonts.face, cr, item.strName, kTextX, kNameY, limit, kNameCharWidth, fonts.nameHeight, kBlack);
    DrawTextWithFont(fonts.face, cr, item.strIssuer, kTextX, kIssuerY, limit, kDetailCharWidth, fonts.detailHeight,
                     kBlack);
    DrawTextWithFont(fonts.face, cr, item.strSerial, kTextX, kSerialY, limit, kDetailCharWidth, fonts.detailHeight,
                     kBlack);
    DrawTextWithFont(fonts.face, cr, item.strValidity, kTextX, kValidityY, limit, kDetailCharWidth,
                     fonts.detailHeight, kBlack);
    cairo_restore(cr);
}
