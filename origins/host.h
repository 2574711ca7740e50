// Host and port rules shared by the URL parser and the entry parser (not part of the public header).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace npq::detail {

// The host of a special URL (http, https, file) as a browser keeps it: percent-escapes decoded,
// ASCII folded to lower case, IPv4 numbers rewritten dotted, IPv6 literals in their compressed form
// inside brackets ("[::1]"). nullopt for an empty host, forbidden characters, bytes outside ASCII,
// malformed IPv4 numbers and malformed IPv6 literals.
std::optional<std::string> ParseHost(std::string_view input);

// Splits an authority's host from its port at the first ":" outside an IPv6 literal's brackets;
// hasPort tells whether there was a ":" at all (its text may be empty).
void SplitHostPort(std::string_view authority, std::string_view* host, std::string_view* port, bool* hasPort);

// A port of digits only (leading zeros allowed), up to 65535. nullopt otherwise, also when empty.
std::optional<std::uint16_t> ParsePort(std::string_view input);

// 80 for http, 443 for https, 0 for anything else.
std::uint16_t DefaultPort(std::string_view scheme);

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace npq::detail
