#include <cstdint>

#include "host/json.h"

namespace npq::host {
namespace {

void AppendEscape(std::string& out, unsigned unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// ASCII, with the escapes JSON requires.
bool AppendAscii(std::string& out, unsigned c) {
    if (c >= 0x80) return false;
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) AppendEscape(out, c);
            else out.push_back(static_cast<char>(c));
    }
    return true;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
    // Code is at least 0x80 here, since ASCII was handled earlier; U+00E9 becomes C3 A9.
    if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
}

}  // namespace

void AppendJsonString(std::string& out, std::u16string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned unit = text[i];
        if (AppendAscii(out, unit)) continue;
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // A high surrogate pairs only with a low surrogate that directly follows it.
        const bool pairs = high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pairs) {
            // For example, D83D DE00 gives 0x1F600, written as F0 9F 98 80; ++i consumes the low
            // unit.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00u));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendEscape(out, unit);
        } else {
            AppendUtf8(out, unit);
        }
    }
    out.push_back('"');
}

void AppendJsonString(std::string& out, std::string_view ascii) {
    out.push_back('"');
    for (char c : ascii)
        if (!AppendAscii(out, static_cast<unsigned char>(c))) AppendEscape(out, static_cast<unsigned char>(c));
    out.push_back('"');
}

}  // namespace npq::host
