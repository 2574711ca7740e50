// Draws the picker's three images with cairo: draw_images <output folder>
//   system-certificate.png  128 x 128  a paper certificate with a ribboned seal
//   key-certificate.png     128 x 128  a smart card with its contact chip
//   certificate-frame.png    62 x 62   the rounded frame drawn around either icon
// The PNGs are committed; run this again only to change the artwork.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Traces a closed rounded rectangle clockwise from the top-right corner, one quarter arc per
// corner, and cairo joins the arcs with the straight sides. new_sub_path stops a line from being
// drawn from any earlier current point. r must not exceed half of w or h, or the arcs overlap.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// A soft shadow: a few widening translucent outlines under the shape.
void Shadow(cairo_t* cr, double x, double y, double w, double h, double r) {
    // The largest outline is drawn first, each one shifted 2 right and 3 down and widened by i:
    // for i = 4 that gives a shape at (x, y + 1) of size w + 4 by h + 4. Where all four overlap,
    // the 5% layers stack to about 18.5% black (1 - 0.95^4).
    for (int i = 4; i >= 1; --i) {
        RoundedRect(cr, x + 2 - i * 0.5, y + 3 - i * 0.5, w + i, h + i, r + i * 0.5);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.05);
        cairo_fill(cr);
    }
}

void TextLine(cairo_t* cr, double x, double y, double w, double thickness, double r, double g, double b) {
    // Round caps extend each end by half the thickness, so a line of length w and thickness 4
    // shows as w + 4 long. The cap, width and colour stay set on the context after this returns.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, thickness);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w, y);
    cairo_stroke(cr);
}

void DrawSystemCertificate(cairo_t* cr) {
    // The sheet.
    Shadow(cr, 14, 10, 100, 92, 5);
    RoundedRect(cr, 14, 10, 100, 92, 5);
    // The gradient runs from the sheet's top edge (y 10) to its bottom edge (y 102), so it spans
    // exactly the paper.
    cairo_pattern_t* paper = cairo_pattern_create_linear(0, 10, 0, 102);
    cairo_pattern_add_color_stop_rgb(paper, 0, 1.0, 0.995, 0.97);
    cairo_pattern_add_color_stop_rgb(paper, 1, 0.95, 0.93, 0.87);
    cairo_set_source(cr, paper);
    // fill_preserve keeps the path so that the same outline can be stroked as the border.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(paper);
    cairo_set_line_width(cr, 1.5);
    cairo_set_source_rgb(cr, 0.62, 0.55, 0.40);
    cairo_stroke(cr);
    // Inner ornamental border.
    RoundedRect(cr, 20.5, 16.5, 87, 79, 3);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 0.70, 0.55, 0.25, 0.8);
    cairo_stroke(cr);
    // Title and body text.
    TextLine(cr, 42, 28, 44, 4, 0.25, 0.30, 0.45);
    TextLine(cr, 30, 42, 68, 2, 0.55, 0.55, 0.58);
    TextLine(cr, 30, 50, 68, 2, 0.55, 0.55, 0.58);
    TextLine(cr, 30, 58, 52, 2, 0.55, 0.55, 0.58);
    TextLine(cr, 30, 82, 30, 1.5, 0.35, 0.35, 0.40);  // signature line

    // The ribbons under the seal.
    for (int side = -1; side <= 1; side += 2) {
        // Each tail is mirrored about x = 90 by side (-1 left, +1 right). It runs from under the
        // seal down to y 118 to 120, with a notch at y 112. Drawing the tails first lets the seal,
        // which reaches y 99, cover their upper ends.
        cairo_move_to(cr, 90 + side * 4, 84);
        cairo_line_to(cr, 90 + side * 13, 118);
        cairo_line_to(cr, 90 + side * 7, 112);
        cairo_line_to(cr, 90 + side * 2, 120);
        cairo_line_to(cr, 90 - side * 3, 86);
        cairo_close_path(cr);
        // The left tail is a brighter red than the right one.
        cairo_set_source_rgb(cr, side < 0 ? 0.72 : 0.62, 0.10, 0.12);
        cairo_fill(cr);
    }
    // The seal: a scalloped disc with a raised centre.
    const double cx = 90, cy = 80;
    cairo_new_path(cr);
    // The 48 steps alternate between radii 19 and 17, giving 24 scallops. i runs to 48 inclusive,
    // so the last point repeats the first at a full turn.
    for (int i = 0; i <= 48; ++i) {
        const double a = i * 2 * kPi / 48;
        const double radius = (i % 2 == 0) ? 19 : 17;
        cairo_line_to(cr, cx + radius * std::cos(a), cy + radius * std::sin(a));
    }
    cairo_close_path(cr);
    // The highlight centre sits 5 left of and 6 above the seal centre, which lights the disc from
    // the upper left.
    cairo_pattern_t* seal = cairo_pattern_create_radial(cx - 5, cy - 6, 2, cx, cy, 19);
    cairo_pattern_add_color_stop_rgb(seal, 0, 0.95, 0.35, 0.30);
    cairo_pattern_add_color_stop_rgb(seal, 1, 0.65, 0.06, 0.08);
    cairo_set_source(cr, seal);
    cairo_fill(cr);
    cairo_pattern_destroy(seal);
    // The fill cleared the path, so this ring starts a fresh sub-path with no joining line.
    cairo_arc(cr, cx, cy, 11, 0, 2 * kPi);
    cairo_set_line_width(cr, 1.5);
    cairo_set_source_rgba(cr, 1, 0.85, 0.6, 0.9);
    cairo_stroke(cr);
    // A star in the middle of the seal.
    cairo_new_path(cr);
    for (int i = 0; i < 10; ++i) {
        // Ten points 36 degrees apart, starting straight up and alternating radii 7.5 and 3.2,
        // make a five-pointed star with a point at the top.
        const double a = -kPi / 2 + i * kPi / 5;
        const double radius = (i % 2 == 0) ? 7.5 : 3.2;
        cairo_line_to(cr, cx + radius * std::cos(a), cy + radius * std::sin(a));
    }
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1.0, 0.86, 0.45);
    cairo_fill(cr);
}

void DrawKeyCertificate(cairo_t* cr) {
    // The card body, tilted a little.
    cairo_save(cr);
    // Moves to the card's centre, rotates by -0.12 radians (about 6.9 degrees counter-clockwise on
    // screen), then moves back by half of the 108 x 70 card. The card is therefore centred on (64,
    // 66).
    cairo_translate(cr, 64, 66);
    cairo_rotate(cr, -0.12);
    cairo_translate(cr, -54, -35);
    // The shadow is drawn inside the transform, so it tilts together with the card.
    Shadow(cr, 0, 0, 108, 70, 8);
    RoundedRect(cr, 0, 0, 108, 70, 8);
    // The gradient runs diagonally from the card's top-left corner to its bottom-right corner.
    cairo_pattern_t* body = cairo_pattern_create_linear(0, 0, 108, 70);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.22, 0.52, 0.86);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.08, 0.24, 0.56);
    cairo_set_source(cr, body);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(body);
    cairo_set_line_width(cr, 1.2);
    cairo_set_source_rgb(cr, 0.05, 0.16, 0.38);
    cairo_stroke(cr);
    // A gloss band across the top.
    RoundedRect(cr, 2, 2, 104, 28, 7);
    cairo_pattern_t* gloss = cairo_pattern_create_linear(0, 2, 0, 30);
    cairo_pattern_add_color_stop_rgba(gloss, 0, 1, 1, 1, 0.35);
    cairo_pattern_add_color_stop_rgba(gloss, 1, 1, 1, 1, 0.0);
    cairo_set_source(cr, gloss);
    cairo_fill(cr);
    cairo_pattern_destroy(gloss);
    // The contact chip.
    RoundedRect(cr, 14, 22, 26, 20, 4);
    cairo_pattern_t* gold = cairo_pattern_create_linear(14, 22, 40, 42);
    cairo_pattern_add_color_stop_rgb(gold, 0, 1.0, 0.90, 0.55);
    cairo_pattern_add_color_stop_rgb(gold, 1, 0.78, 0.58, 0.18);
    cairo_set_source(cr, gold);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(gold);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, 0.55, 0.40, 0.10);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 0.9);
    // Verticals at x 22 and 32 split the chip, which spans x 14 to 40, into three columns. The
    // outer columns are halved at y 32 and the middle one is cut at y 28 and 36, forming the
    // contact pads.
    cairo_move_to(cr, 14, 32); cairo_line_to(cr, 22, 32);
    cairo_move_to(cr, 32, 32); cairo_line_to(cr, 40, 32);
    cairo_move_to(cr, 22, 22); cairo_line_to(cr, 22, 42);
    cairo_move_to(cr, 32, 22); cairo_line_to(cr, 32, 42);
    cairo_move_to(cr, 22, 28); cairo_line_to(cr, 32, 28);
    cairo_move_to(cr, 22, 36); cairo_line_to(cr, 32, 36);
    cairo_stroke(cr);
    // Embossed number and name lines.
    for (int i = 0; i < 4; ++i) TextLine(cr, 14 + i * 21, 54, 15, 3, 0.85, 0.90, 1.0);
    TextLine(cr, 14, 62, 40, 2, 0.70, 0.80, 0.95);
    // A key emblem at the right.
    cairo_arc(cr, 84, 26, 8, 0, 2 * kPi);
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_stroke(cr);
    cairo_move_to(cr, 84, 34); cairo_line_to(cr, 84, 46);
    cairo_move_to(cr, 84, 41); cairo_line_to(cr, 89, 41);
    cairo_move_to(cr, 84, 45); cairo_line_to(cr, 88, 45);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawFrame(cairo_t* cr) {
    // A pale rounded tile with a darker rim, open in the middle so the icon shows through it.
    RoundedRect(cr, 0.5, 0.5, 61, 61, 7);
    RoundedRect(cr, 4.5, 4.5, 53, 53, 4);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_pattern_t* rim = cairo_pattern_create_linear(0, 0, 0, 62);
    cairo_pattern_add_color_stop_rgba(rim, 0, 0.93, 0.96, 0.99, 0.95);
    cairo_pattern_add_color_stop_rgba(rim, 1, 0.80, 0.86, 0.93, 0.95);
    cairo_set_source(cr, rim);
    cairo_fill(cr);
    cairo_pattern_destroy(rim);
    // The fill rule goes back to winding so that later fills on this context are not affected.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // Three outlines follow: the darker outer rim, the inner edge, and a white highlight one pixel
    // inside the rim.
    RoundedRect(cr, 0.5, 0.5, 61, 61, 7);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 0.48, 0.60, 0.74, 1);
    cairo_stroke(cr);
    RoundedRect(cr, 4.5, 4.5, 53, 53, 4);
    cairo_set_source_rgba(cr, 0.62, 0.72, 0.83, 0.9);
    cairo_stroke(cr);
    RoundedRect(cr, 1.5, 1.5, 59, 59, 6);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
    cairo_stroke(cr);
}

bool Write(const std::string& path, int size, void (*draw)(cairo_t*)) {
    // A new ARGB32 image surface starts fully transparent, which keeps the frame's centre and the
    // space around the icons clear.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    // The context is destroyed before the PNG is written, and only the status of the write is
    // checked.
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) std::fprintf(stderr, "draw_images: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_images <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // && stops at the first image that cannot be written. The exit code is then 1, 2 for wrong
    // usage, and 0 when all three files are written.
    const bool ok = Write(folder + "/system-certificate.png", 128, DrawSystemCertificate) &&
                    Write(folder + "/key-certificate.png", 128, DrawKeyCertificate) &&
                    Write(folder + "/certificate-frame.png", 62, DrawFrame);
    return ok ? 0 : 1;
}
