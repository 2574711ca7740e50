// Host and port rules shared by the URL parser and the entry parser (not part of the public header).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace npq::detail {

// The host of a special URL (http, https) as a browser keeps it: percent-escapes decoded, ASCII
// folded to lower case, IPv4 numbers rewritten dotted. nullopt for an empty host, forbidden
// characters, bytes outside ASCII, IPv6 literals and malformed IPv4 numbers.
std::optional<std::string> ParseHost(std::string_view input);

// A port of digits only (leading zeros allowed), up to 65535. nullopt otherwise, also when empty.
std::optional<std::uint16_t> ParsePort(std::string_view input);

// 80 for http, 443 for https, 0 for anything else.
std::uint16_t DefaultPort(std::string_view scheme);

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace npq::detail
