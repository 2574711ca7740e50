#include "origins/host.h"

#include <vector>

namespace npq::detail {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A browser percent-decodes the host before it checks it; a "%" not followed by two hex digits
// stays and is then refused as a forbidden character.
std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool IsForbiddenDomainChar(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

std::vector<std::string_view> SplitLabels(std::string_view host) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels;
}

// A label a browser reads as a number: decimal digits, or 0x followed by hex digits (or nothing).
bool LooksNumeric(std::string_view label) {
    if (label.empty()) return false;
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
        for (char c : label.substr(2))
            if (HexValue(c) < 0) return false;
        return true;
    }
    for (char c : label)
        if (c < '0' || c > '9') return false;
    return true;
}

// One part of an IPv4 address: 0x hex, leading-zero octal, or decimal. nullopt when malformed or
// beyond 32 bits.
std::optional<std::uint64_t> ParseIpv4Number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = HexValue(c);
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return value;
}

std::optional<std::string> ParseIpv4(std::string_view host) {
    std::vector<std::string_view> parts = SplitLabels(host);
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::uint64_t numbers[4] = {};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto n = ParseIpv4Number(parts[i]);
        if (!n) return std::nullopt;
        numbers[i] = *n;
    }
    const std::size_t last = parts.size() - 1;
    for (std::size_t i = 0; i < last; ++i)
        if (numbers[i] > 255) return std::nullopt;
    if (numbers[last] >= (1ull << (8 * (5 - parts.size())))) return std::nullopt;
    std::uint64_t address = numbers[last];
    for (std::size_t i = 0; i < last; ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out.push_back('.');
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

}  // namespace

std::optional<std::string> ParseHost(std::string_view input) {
    if (input.empty() || input.front() == '[') return std::nullopt;
    std::string host = PercentDecode(input);
    if (host.empty()) return std::nullopt;
    for (char& c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || IsForbiddenDomainChar(u)) return std::nullopt;
        c = AsciiLower(c);
    }
    // A host whose last label (a trailing dot aside) is a number is an IPv4 address or nothing.
    std::vector<std::string_view> labels = SplitLabels(host);
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    if (LooksNumeric(labels.back())) return ParseIpv4(host);
    return host;
}

std::optional<std::uint16_t> ParsePort(std::string_view input) {
    if (input.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : input) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::uint16_t DefaultPort(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

}  // namespace npq::detail
