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

// Entries are written plainly: a host of letters, digits, "-", "_" and "." only, so that what an
// administrator reads in the list is what is compared.
bool IsPlainHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// "*." over a single label ("*.com", "*.example.") would let in every site under a whole top-level
// domain; a domain of two labels at least is what a wildcard may stand below.
bool NamesADomain(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    int labels = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        if (dot != start && start < host.size()) ++labels;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels >= 2;
}

// The entry, or the reason text is none in a few words for the person who wrote it.
std::optional<OriginEntry> Parse(std::string_view text, const char** problem) {
    const auto fail = [problem](const char* why) {
        *problem = why;
        return std::nullopt;
    };
    text = Trim(text);
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos) return fail("it does not start with https://, http:// or file://");
    OriginEntry entry;
    entry.scheme = Lower(text.substr(0, separator));
    std::string_view authority = text.substr(separator + 3);
    if (entry.scheme == "file") {
        if (!authority.empty()) return fail("file:// stands for every file: page and takes nothing after it");
        return entry;
    }
    if (entry.scheme != "http" && entry.scheme != "https") return fail("the scheme must be https, http or file");
    if (authority.find_first_of("/?#@") != std::string_view::npos)
        return fail("an origin has no path, query, fragment or user name");

    std::string_view hostText, portText;
    bool hasPort = false;
    detail::SplitHostPort(authority, &hostText, &portText, &hasPort);
    if (hasPort) {
        if (portText == "*") {
            entry.portRule = OriginEntry::PortRule::Any;
        } else {
            const auto port = detail::ParsePort(portText);
            if (!port || *port == 0) return fail("the port must be a number from 1 to 65535, or *");
            entry.portRule = OriginEntry::PortRule::Exact;
            entry.port = *port;
            if (entry.port == detail::DefaultPort(entry.scheme)) entry.portRule = OriginEntry::PortRule::Default;
        }
    }
    if (hostText.starts_with("[")) {
        // An IPv6 address, as a browser serializes it, so that it reads as it compares.
        auto host = detail::ParseHost(hostText);
        if (!host || *host != Lower(hostText))
            return fail("an IPv6 address is written in brackets as a browser shows it ([::1], [2001:db8::8])");
        entry.host = std::move(*host);
        return entry;
    }
    if (hostText.starts_with("*.")) {
        entry.anySubdomain = true;
        hostText.remove_prefix(2);
        if (hostText.starts_with("[")) return fail("\"*.\" cannot stand for part of an address");
    }
    if (!IsPlainHost(hostText))
        return fail(hostText.empty() ? "the host is missing"
                                     : "a host holds letters, digits, \"-\", \"_\" and \".\" only (\"*.\" only at its start)");
    auto host = detail::ParseHost(hostText);
    // The host must already be in the form a browser gives, so that it reads as it compares.
    if (!host || *host != Lower(hostText))
        return fail("an IPv4 address is written as four decimal numbers (127.0.0.1)");
    if (entry.anySubdomain) {
        // "*." stands for labels of a domain name, never for parts of an address.
        if (detail::ParseHost(std::string("a.") + *host) != std::string("a.") + *host)
            return fail("\"*.\" cannot stand for part of an address");
        if (!NamesADomain(*host))
            return fail("\"*.\" must be followed by a domain of two labels at least (https://*.bank.example)");
    }
    entry.host = std::move(*host);
    return entry;
}

}  // namespace

std::optional<OriginEntry> ParseOriginEntry(std::string_view text) {
    const char* problem = nullptr;
    return Parse(text, &problem);
}

std::string OriginEntryProblem(std::string_view text) {
    const char* problem = nullptr;
    return Parse(text, &problem) ? std::string() : std::string(problem);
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

std::string OriginEntry::MatchPattern() const {
    if (scheme == "file") return "file:///*";
    return scheme + "://" + (anySubdomain ? "*." : "") + host + "/*";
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
