/*
 * Converts text between UTF-16 and UTF-8 in two passes: the first call asks for the unit count
 * without a buffer, and the second fills a string of exactly that size. The length is passed
 * explicitly, so no terminator is counted or written. Empty input, or a failed sizing call, gives
 * an empty string.
 */
#include "ui/utf8_text.h"

#include "pal/resources.h"
#include "pal/unicode.h"

namespace ui {

std::string Utf8Text(std::u16string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

std::string Utf8Text(LPCWSTR text) {
    return text ? Utf8Text(std::u16string_view(text, pal_wcslen(text))) : std::string();
}

std::u16string Utf16Text(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
    return out;
}

std::string LoadUtf8String(HINSTANCE module, UINT id, const char* fallback) {
    WCHAR buffer[128] = {};
    // LoadStringW returns 0 when the module has no entry, and that case yields fallback. Longer
    // entries are cut to fit 128 units.
    return LoadStringW(module, id, buffer, 128) > 0 ? Utf8Text(buffer) : std::string(fallback);
}

}  // namespace ui
