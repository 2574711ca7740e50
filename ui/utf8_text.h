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
// The UTF-16 form of UTF-8 text; ill-formed bytes become U+FFFD.
std::u16string Utf16Text(std::string_view text);
// A string-table entry of module as UTF-8, or fallback when the module has none.
std::string LoadUtf8String(HINSTANCE module, UINT id, const char* fallback);

}  // namespace ui
