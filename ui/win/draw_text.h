// The picker's text routine on GDI: the cards' lines and the dialog's heading. Internal to ui/win/.
#pragma once

#include <windows.h>

#include "ui/card_layout.h"

// Draws text at (x, y) in a font made from the stock DEFAULT_GUI_FONT with the given face (null:
// the stock face), cell height and average character width, weight 400, in colour, on a
// transparent background; cut without an ellipsis at rightLimit when rightLimit > 0.
void DrawTextWithFont(const char* face, HDC hdc, LPCWSTR text, int x, int y, int rightLimit, int width,
                      int height, CardRgb colour);
