/*
 * Converts between UTF-8 strings and UTF-16 with the platform's two-pass calls: the first sizes
 * the output, the second fills it, and success needs both counts to agree.
 */
#include "providers/soft/utf_text.h"

#include <limits>

#include "pal/unicode.h"

namespace npq::soft {

bool ToUtf16(const std::string& text, pal::WString* out) {
    out->clear();
    if (text.empty()) return true;
    // The platform calls take int lengths, so a longer string is refused rather than truncated.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return false;
    out->assign(static_cast<std::size_t>(n), W('\0'));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                               out->data(), n) == n;
}

bool ToUtf8(const WCHAR* text, std::size_t units, std::string* out) {
    out->clear();
    if (units == 0) return true;
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out->assign(static_cast<std::size_t>(n), '\0');
    return WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), out->data(), n, nullptr, nullptr) == n;
}

}  // namespace npq::soft
