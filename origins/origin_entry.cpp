// Allow-list entries: parsing, matching and the canonical text stored in the machine hive.
#include <string>

#include "origins/host.h"
#include "origins/origins.h"

namespace npq {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = detail::AsciiLower(c);
    return out;
}

// Entries are written plainly: a host of letters, digits, "-" and "." only, so that what an
// administrator reads in the list is what is compared.
bool IsPlainHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<OriginEntry> ParseOriginEntry(std::string_view text) {
    text = Trim(text);
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    OriginEntry entry;
    entry.scheme = Lower(text.substr(0, separator));
    std::string_view authority = text.substr(separator + 3);
    if (entry.scheme == "file") {
        if (!authority.empty()) return std::nullopt;
        return entry;
    }
    if (entry.scheme != "http" && entry.scheme != "https") return std::nullopt;

    const std::size_t colon = authority.find(':');
    std::string_view hostText = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view portText = authority.substr(colon + 1);
        if (portText == "*") {
            entry.portRule = OriginEntry::PortRule::Any;
        } else {
            const auto port = detail::ParsePort(portText);
            if (!port || *port == 0) return std::nullopt;
            entry.portRule = OriginEntry::PortRule::Exact;
            entry.port = *port;
            if (entry.port == detail::DefaultPort(entry.scheme)) entry.portRule = OriginEntry::PortRule::Default;
        }
    }
    if (hostText.starts_with("*.")) {
        entry.anySubdomain = true;
        hostText.remove_prefix(2);
    }
    if (!IsPlainHost(hostText)) return std::nullopt;
    auto host = detail::ParseHost(hostText);
    // The host must already be in the form a browser gives, so that it reads as it compares.
    if (!host || *host != Lower(hostText)) return std::nullopt;
    // "*." stands for labels of a domain name, never for parts of an address.
    if (entry.anySubdomain && detail::ParseHost(std::string("a.") + *host) != std::string("a.") + *host)
        return std::nullopt;
    entry.host = std::move(*host);
    return entry;
}

bool OriginEntry::Matches(const Origin& origin) const {
    if (origin.scheme != scheme) return false;
    if (scheme == "file") return true;
    if (anySubdomain) {
        if (origin.host.size() <= host.size() + 1) return false;
        const std::size_t dot = origin.host.size() - host.size() - 1;
        if (origin.host[dot] != '.' || origin.host.compare(dot + 1, std::string::npos, host) != 0) return false;
    } else if (origin.host != host) {
        return false;
    }
    switch (portRule) {
    case PortRule::Any:
        return true;
    case PortRule::Exact:
        return origin.port == port;
    case PortRule::Default:
        return origin.port == detail::DefaultPort(scheme);
    }
    return false;
}

std::string OriginEntry::ToString() const {
    if (scheme == "file") return "file://";
    std::string out = scheme + "://" + (anySubdomain ? "*." : "") + host;
    if (portRule == PortRule::Any) out += ":*";
    if (portRule == PortRule::Exact) out += ":" + std::to_string(port);
    return out;
}

void OriginAllowList::AddText(std::string_view text, std::vector<std::string>* rejected) {
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        const std::size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        line = Trim(line);
        if (line.empty()) continue;
        if (auto entry = ParseOriginEntry(line))
            m_entries.push_back(std::move(*entry));
        else if (rejected)
            rejected->emplace_back(line);
    }
}

bool OriginAllowList::Allows(const Origin& origin) const {
    for (const OriginEntry& entry : m_entries)
        if (entry.Matches(origin)) return true;
    return false;
}

}  // namespace npq
