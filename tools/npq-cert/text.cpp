/*
 * Converts between the platform's UTF-16 text and UTF-8, writes bytes as upper-case hex and file
 * times as UTC text, and reads thumbprints back into bytes. The conversions give an empty string
 * for empty or unconvertible input instead of failing.
 */
#include "tools/npq-cert/text.h"

#include <cstdio>

#include "pal/unicode.h"
#include "pal/wincrypt_cert.h"

namespace npqcert {

std::string Narrow(const WCHAR* text) {
    if (!text || !*text) return {};
    const int length = static_cast<int>(pal_wcslen(text));
    // The length excludes the terminator, so the result has no trailing zero. The first call
    // measures and the second fills.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::string Narrow(const std::u16string& text) { return Narrow(text.c_str()); }

std::u16string Wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (size <= 0) return {};
    std::u16string out(static_cast<std::size_t>(size), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

std::string Hex(const BYTE* data, std::size_t size, bool reverse) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // With reverse set, bytes are read last to first, so {0x01, 0xAB} gives "AB01" instead of
        // "01AB".
        const BYTE b = data[reverse ? size - 1 - i : i];
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

bool ParseThumbprint(const std::string& text, std::vector<BYTE>* hash) {
    std::string digits;
    for (const char c : text) {
        // Spaces and colons are skipped, so "AB:CD ..." and "AB CD ..." forms are accepted;
        // exactly 40 hex digits must remain, giving 20 bytes.
        if (c == ' ' || c == ':') continue;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
        digits += c;
    }
    if (digits.size() != 40) return false;
    hash->clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        hash->push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

std::string FormatFileTime(const FILETIME& time) {
    SYSTEMTIME st{};
    // A time the system cannot convert prints as "?" rather than failing the whole line.
    if (!FileTimeToSystemTime(&time, &st)) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond);
    return text;
}

}  // namespace npqcert
