/*
 * Normalizes the host and port of a special URL the way a browser stores them. ParseHost sends a
 * bracketed host to ParseIpv6 and then SerializeIpv6. Any other host is percent-decoded, checked
 * for forbidden and non-ASCII bytes, and lower-cased. A host whose last label is numeric is handed
 * to ParseIpv4 and rewritten in dotted decimal. SplitHostPort, ParsePort and DefaultPort
 * separately handle the authority's port part.
 */
#include "origins/host.h"

#include <array>
#include <utility>
#include <vector>

namespace npq::detail {
namespace {

// Returns 0–15 for a hex digit of either case, else -1. Callers also use it for decimal and octal
// digits by testing digit < radix.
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
        // Both digits must exist: "a%41b" becomes "aAb" and is later lower-cased, while "%4" stays
        // as it is. Decoded bytes are checked afterwards, so "%2F" yields a refused "/".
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
    // Control characters, space and DEL are refused along with the listed punctuation; "." is
    // allowed.
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// Always yields at least one label and keeps empty ones: "a..b" gives {"a","","b"} and "" gives
// {""}. The views point into host, which must outlive them.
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
    // "0x" alone counts as numeric (no hex digits after the prefix); "0x1g" does not.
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
    // Examples: "0x1F" is 31, "017" is 15, "0" is decimal 0, "08" fails because 8 is not below
    // radix 8, and "0x" is 0. The per-digit bound keeps the multiplication within uint64.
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
    // A single trailing dot is dropped: "1.2.3.4." has four parts. Empty inner parts fail in
    // ParseIpv4Number.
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
    // With n parts, the last one fills the remaining 5 - n bytes: one part must be below 2^32, two
    // below 2^24, four below 256. parts is never empty here.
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

// An IPv6 literal without its brackets, as the URL parser reads it: eight 16-bit pieces, one "::"
// standing for a run of zero pieces, and optionally a dotted IPv4 address as the last two pieces.
std::optional<std::array<std::uint16_t, 8>> ParseIpv6(std::string_view text) {
    std::array<std::uint16_t, 8> pieces{};
    std::size_t pieceIndex = 0, i = 0;
    std::optional<std::size_t> compress;
    // A leading colon must be "::"; compress records the piece index where the zero run is
    // inserted.
    if (text.substr(0, 1) == ":") {
        if (text.substr(0, 2) != "::") return std::nullopt;
        i = 2;
        compress = pieceIndex = 1;
    }
    while (i < text.size()) {
        if (pieceIndex == 8) return std::nullopt;
        if (text[i] == ':') {
            if (compress) return std::nullopt;
            ++i;
            compress = ++pieceIndex;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t length = 0;
        // At most four hex digits per piece. A fifth digit is left unread and then fails the ':'
        // test below, as does any non-hex character.
        while (length < 4 && i < text.size() && HexValue(text[i]) >= 0) {
            value = value * 16 + static_cast<std::uint32_t>(HexValue(text[i]));
            ++i;
            ++length;
        }
        if (i < text.size() && text[i] == '.') {
            // The last 32 bits as four decimal numbers without leading zeros.
            if (length == 0 || pieceIndex > 6) return std::nullopt;
            i -= length;
            int numbersSeen = 0;
            while (i < text.size()) {
                if (numbersSeen > 0) {
                    if (text[i] != '.' || numbersSeen == 4) return std::nullopt;
                    ++i;
                }
                if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
                std::optional<std::uint32_t> number;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                    const std::uint32_t digit = static_cast<std::uint32_t>(text[i] - '0');
                    // True only when the number so far is exactly 0, so a leading zero followed by
                    // another digit ("01") fails.
                    if (number == 0u) return std::nullopt;
                    number = number ? *number * 10 + digit : digit;
                    if (*number > 255) return std::nullopt;
                    ++i;
                }
                pieces[pieceIndex] = static_cast<std::uint16_t>(pieces[pieceIndex] * 0x100 + *number);
                if (++numbersSeen % 2 == 0) ++pieceIndex;
            }
            if (numbersSeen != 4) return std::nullopt;
            break;
        }
        if (i < text.size()) {
            if (text[i] != ':') return std::nullopt;
            // A ":" ending the text ("1:") fails.
            if (++i == text.size()) return std::nullopt;
        }
        pieces[pieceIndex++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // The pieces after "::" move to the end; the run between becomes zeros.
        std::size_t swaps = pieceIndex - *compress;
        pieceIndex = 7;
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(pieces[pieceIndex], pieces[*compress + swaps - 1]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        // Without "::", exactly eight pieces are required.
        return std::nullopt;
    }
    return pieces;
}

// Lower-case hex pieces without leading zeros, the first longest run of two or more zero pieces
// written as "::".
std::string SerializeIpv6(const std::array<std::uint16_t, 8>& pieces) {
    // bestLength starts at 1, so only runs of two or more zeros are compressed. The strict > keeps
    // the first of equal runs, and bestStart 8 means no run.
    std::size_t bestStart = 8, bestLength = 1;
    for (std::size_t start = 0; start < 8;) {
        std::size_t end = start;
        while (end < 8 && pieces[end] == 0) ++end;
        if (end - start > bestLength) {
            bestStart = start;
            bestLength = end - start;
        }
        start = end == start ? start + 1 : end;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == bestStart) {
            // The piece before the run already wrote ':', so one more ':' makes "::". Zeros 1..7
            // give "[1::]".
            out += i == 0 ? "::" : ":";
            i += bestLength - 1;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (pieces[i] >> shift) & 0xF;
            // Leading zero digits are skipped except the last, so a zero piece prints "0".
            if (leading && digit == 0 && shift != 0) continue;
            leading = false;
            out.push_back(kHex[digit]);
        }
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

}  // namespace

// The bracket flag keeps "[::1]:443" from splitting inside the literal. host and port are views
// into authority.
void SplitHostPort(std::string_view authority, std::string_view* host, std::string_view* port, bool* hasPort) {
    bool insideBrackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') insideBrackets = true;
        if (authority[i] == ']') insideBrackets = false;
        if (authority[i] == ':' && !insideBrackets) {
            *host = authority.substr(0, i);
            *port = authority.substr(i + 1);
            *hasPort = true;
            return;
        }
    }
    *host = authority;
    *port = {};
    *hasPort = false;
}

std::optional<std::string> ParseHost(std::string_view input) {
    if (input.empty()) return std::nullopt;
    // IPv6 text skips percent-decoding and the character checks; SerializeIpv6 produces lower case
    // itself.
    if (input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        const auto pieces = ParseIpv6(input.substr(1, input.size() - 2));
        if (!pieces) return std::nullopt;
        return SerializeIpv6(*pieces);
    }
    std::string host = PercentDecode(input);
    if (host.empty()) return std::nullopt;
    for (char& c : host) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above are refused outright, so internationalized names are never
        // accepted here.
        if (u >= 0x80 || IsForbiddenDomainChar(u)) return std::nullopt;
        c = AsciiLower(c);
    }
    // A host whose last label (a trailing dot aside) is a number is an IPv4 address or nothing.
    std::vector<std::string_view> labels = SplitLabels(host);
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    // "example.com." keeps its dot and is returned as a name; "foo.0x" goes to ParseIpv4, which
    // fails on "foo". ParseIpv4 drops the trailing dot itself.
    if (LooksNumeric(labels.back())) return ParseIpv4(host);
    return host;
}

std::optional<std::uint16_t> ParsePort(std::string_view input) {
    if (input.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : input) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so "065535" passes while "65536" fails before any overflow.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::uint16_t DefaultPort(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    // Any other scheme, "file" included, gets 0.
    return 0;
}

}  // namespace npq::detail
