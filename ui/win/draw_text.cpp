/*
 * Draws one line of picker text with GDI: it builds a font from the stock GUI font with the
 * caller's face, cell height and average width, selects it for this call only, measures the text,
 * then draws it at (x, y), clipped on the right when a limit is given.
 */
#include "ui/win/draw_text.h"

#include "ui/win/gdi_objects.h"

void DrawTextWithFont(const char* face, HDC hdc, LPCWSTR text, int x, int y, int rightLimit, int width,
                      int height, CardRgb colour) {
    LOGFONTW font{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
    font.lfHeight = height;
    font.lfWidth = width;
    font.lfWeight = FW_NORMAL;
    if (face) {
        // The faces are ASCII names; LF_FACESIZE holds 31 and the terminator.
        int i = 0;
        // Each ASCII char widens to one WCHAR. The loop stops at 31 characters, so a longer face
        // is cut and still terminated.
        for (; face[i] && i < LF_FACESIZE - 1; ++i) font.lfFaceName[i] = static_cast<WCHAR>(face[i]);
        font.lfFaceName[i] = 0;
    }
    ui_win::GdiObject created(CreateFontIndirectW(&font));
    ui_win::Selection selected(hdc, created.Get());
    SetTextColor(hdc, RGB(colour.r, colour.g, colour.b));
    SetBkMode(hdc, TRANSPARENT);

    RECT rect{0, 0, 0, 0};
    // A rectangle of zero size with DT_CALCRECT only measures. Example: text 300 wide drawn at x =
    // 20 with rightLimit 200 measures 0..300, moves to 20..320 and is cut back to 20..200. The
    // final DrawTextW clips to that rectangle.
    DrawTextW(hdc, text, -1, &rect, DT_CALCRECT);
    OffsetRect(&rect, x, y);
    if (rightLimit > 0 && rect.right >= rightLimit) rect.right = rightLimit;
    DrawTextW(hdc, text, -1, &rect, 0);
}
