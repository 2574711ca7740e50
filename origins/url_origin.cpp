// The origin of a document's address, following the steps of a browser's URL parser that decide
// it: scheme, then for http and https the authority's host and port.
#include <string>

#include "origins/host.h"
#include "origins/origins.h"

namespace npq {
namespace {

using detail::AsciiLower;

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSchemeChar(char c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Leading and trailing controls and spaces go; tabs and line breaks go everywhere.
std::string Clean(std::string_view url) {
    std::size_t begin = 0, end = url.size();
    while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') out.push_back(url[i]);
    return out;
}

}  // namespace

std::string Origin::Serialize() const {
    if (scheme == "file") return "file://";
    std::string out = scheme + "://" + host;
    if (port != detail::DefaultPort(scheme)) out += ":" + std::to_string(port);
    return out;
}

std::optional<Origin> OriginOfUrl(std::string_view input) {
    const std::string url = Clean(input);
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !IsAsciiAlpha(url[0])) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!IsSchemeChar(url[i])) return std::nullopt;
        scheme.push_back(AsciiLower(url[i]));
    }
    if (scheme == "file") return Origin{"file", "", 0};
    if (scheme != "http" && scheme != "https") return std::nullopt;

    // Any run of slashes and backslashes leads to the authority, which ends at the path, query
    // or fragment; its host follows the last "@" (what precedes it is user info).
    std::size_t begin = colon + 1;
    while (begin < url.size() && (url[begin] == '/' || url[begin] == '\\')) ++begin;
    std::size_t end = url.find_first_of("/\\?#", begin);
    if (end == std::string::npos) end = url.size();
    std::string_view authority(url.data() + begin, end - begin);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view hostText = authority, portText;
    const std::size_t portColon = authority.find(':');
    if (portColon != std::string_view::npos) {
        hostText = authority.substr(0, portColon);
        portText = authority.substr(portColon + 1);
    }
    auto host = detail::ParseHost(hostText);
    if (!host) return std::nullopt;
    std::uint16_t port = detail::DefaultPort(scheme);
    if (!portText.empty()) {
        const auto parsed = detail::ParsePort(portText);
        if (!parsed) return std::nullopt;
        port = *parsed;
    }
    return Origin{scheme, std::move(*host), port};
}

std::optional<Origin> ParseSerializedOrigin(std::string_view text) {
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(separator + 3);
    if (rest.find_first_of("/\\?#@") != std::string_view::npos) return std::nullopt;
    auto origin = OriginOfUrl(text);
    if (origin && origin->scheme == "file" && !rest.empty()) return std::nullopt;
    return origin;
}

}  // namespace npq
