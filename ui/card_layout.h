// The certificate card and the picker's row rule, the same on every platform: positions in
// pixels relative to the row's top-left corner, colours as 8-bit RGB, fonts by the newer-system
// flag. Internal to ui/.
#pragma once

#include <algorithm>
#include <cstddef>

#include "pal/types.h"

constexpr int kRowHeight = 80;
// Texts end this far left of the row's right edge.
constexpr int kRowTextRightMargin = 15;
constexpr int kIconX = 14, kIconY = 14, kIconSize = 48;
constexpr int kTextX = 80;
constexpr int kNameY = 5, kIssuerY = 25, kSerialY = 40, kValidityY = 55;
// Corner ellipse of the highlight's border.
constexpr int kBorderCorner = 6;

struct CardRgb {
    int r, g, b;
};
// The highlight of a row: gradient top and bottom, border.
struct CardHighlight {
    CardRgb top, bottom, border;
};
constexpr CardHighlight kSelectedCard{{221, 236, 253}, {194, 220, 253}, {125, 182, 206}};
constexpr CardHighlight kHoverCard{{253, 254, 255}, {185, 215, 252}, {243, 248, 255}};
// The heading above the list, in the dialog's client area.
constexpr CardRgb kHeadingColour{0, 51, 153};
constexpr int kHeadingX = 15, kHeadingY = 12, kHeadingRightMargin = 20;

// Fonts of the cards and the heading: the face, cell heights in pixels and average character
// widths, by the newer-system flag.
struct CardFonts {
    const char* face;
    int nameHeight, detailHeight, headingHeight;
};
constexpr CardFonts PickerFonts(BOOL bNewerSystem) {
    return bNewerSystem ? CardFonts{"Microsoft YaHei", 20, 18, 22} : CardFonts{"Arial", 16, 14, 16};
}
constexpr int kNameCharWidth = 8, kDetailCharWidth = 6, kHeadingCharWidth = 8;

// Rows the list shows on a screen screenHeight pixels high: (screenHeight - 500) / 80, at most
// count, never below 0.
constexpr int PickerRowCount(int screenHeight, std::size_t count) {
    const int rows = (screenHeight - 500) / kRowHeight;
    return std::clamp(rows, 0, static_cast<int>(std::min<std::size_t>(count, 1u << 20)));
}
