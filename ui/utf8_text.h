// Text for GTK and Pango, which take UTF-8: lone surrogates become U+FFFD, so the result is always
// valid UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "pal/types.h"

namespace ui {

std::string Utf8Text(std::u16string_view text);
// A zero-terminated text; null gives an empty string.
std::string Utf8Text(LPCWSTR text);

}  // namespace ui
