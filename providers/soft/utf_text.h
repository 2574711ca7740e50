// UTF-8 names of the providers' own (provider, container and module names) to and from the
// platform's UTF-16 registry strings.
#pragma once

#include <string>

#include "pal/types.h"

namespace npq::soft {

// False for text that is not UTF-8 (or too long for the conversion); *out is then unspecified.
bool ToUtf16(const std::string& text, pal::WString* out);
// Lone surrogates become U+FFFD. False only when the conversion fails.
bool ToUtf8(const WCHAR* text, std::size_t units, std::string* out);

}  // namespace npq::soft
