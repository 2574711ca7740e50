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

// The scheme of a cleaned URL in lower case, colon at its end; empty when url starts with none.
std::string SchemeOf(const std::string& url, std::size_t* colon) {
    *colon = url.find(':');
    if (*colon == std::string::npos || *colon == 0 || !IsAsciiAlpha(url[0])) return {};
    std::string scheme;
    for (std::size_t i = 0; i < *colon; ++i) {
        if (!IsSchemeChar(url[i])) return {};
        scheme.push_back(AsciiLower(url[i]));
    }
    return scheme;
}

// A file: URL's host, when it has one, must be one the URL parser takes; a drive letter
// ("file://C:/x") is the path's start and "localhost" stands for no host.
bool FileHostIsValid(std::string_view afterScheme) {
    const auto isSlash = [](char c) { return c == '/' || c == '\\'; };
    if (afterScheme.size() < 2 || !isSlash(afterScheme[0]) || !isSlash(afterScheme[1])) return true;
    afterScheme.remove_prefix(2);
    const std::string_view host = afterScheme.substr(0, afterScheme.find_first_of("/\\?#"));
    if (host.empty()) return true;
    if (host.size() == 2 && IsAsciiAlpha(host[0]) && (host[1] == ':' || host[1] == '|')) return true;
    return detail::ParseHost(host).has_value();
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
    std::size_t colon = 0;
    const std::string scheme = SchemeOf(url, &colon);
    if (scheme.empty()) return std::nullopt;
    const std::string_view afterScheme = std::string_view(url).substr(colon + 1);
    if (scheme == "blob") {
        // A blob: document has the origin of the address inside, when that is http, https or file.
        const std::string inner = Clean(afterScheme.substr(0, afterScheme.find_first_of("?#")));
        if (SchemeOf(inner, &colon) == "blob") return std::nullopt;
        return OriginOfUrl(inner);
    }
    if (scheme == "file") {
        if (!FileHostIsValid(afterScheme)) return std::nullopt;
        return Origin{"file", "", 0};
    }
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

    std::string_view hostText, portText;
    bool hasPort = false;
    detail::SplitHostPort(authority, &hostText, &portText, &hasPort);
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

std::optional<Origin> ParseOriginText(std::string_view text) {
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(separator + 3);
    if (rest.find_first_of("/\\?#@") != std::string_view::npos) return std::nullopt;
    auto origin = OriginOfUrl(text);
    if (origin && origin->scheme == "file" && !rest.empty()) return std::nullopt;
    return origin;
}

std::optional<Origin> ParseSerializedOrigin(std::string_view text) {
    // Only the exact text a browser serializes: what a URL parser would clean up or rewrite
    // ("HTTP://", blanks, "%31", "2130706433", a default port written out) is no serialized origin.
    auto origin = OriginOfUrl(text);
    if (!origin || origin->Serialize() != text) return std::nullopt;
    return origin;
}

}  // namespace npq
