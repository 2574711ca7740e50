// Which pages may use the module: the origin of a page's address as a browser computes it, the
// allow-list entries an administrator writes, and the list a page is checked against (the
// deployment's entries compiled into the module plus the machine hive's).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pal/types.h"

namespace npq {

// A page's origin: http or https with host and port, or the origin of every file: page.
struct Origin {
    std::string scheme;      // "http", "https" or "file"
    std::string host;        // ASCII, lower case, IPv4 dotted decimal, IPv6 in brackets; empty for file
    std::uint16_t port = 0;  // the port in effect (the scheme's default when the URL names none); 0 for file

    // "https://bank.example", "http://localhost:8080" (the default port left out), "file://".
    std::string Serialize() const;
    bool operator==(const Origin&) const = default;
};

// The origin of a document at url, computed as the URL Standard's parser does: scheme and host
// folded to lower case, user info dropped, slashes and backslashes after the scheme skipped,
// percent-escapes in the host decoded, numeric IPv4 forms (2130706433, 0x7f.1, 0177.0.0.1)
// rewritten dotted, IPv6 literals compressed ("[::1]"), leading zeros of the port ignored. A
// file: URL whose host the parser takes has the origin "file://"; a blob: URL has the origin of
// the http, https or file URL inside it. nullopt for URLs whose documents have no origin that
// could be listed (javascript:, data:, about: and other schemes), for URLs the parser refuses,
// and for hosts with characters outside ASCII (a browser gives those in their xn-- form, which is
// accepted).
std::optional<Origin> OriginOfUrl(std::string_view url);

// A serialized origin exactly as a browser reports it for a document ("https://bank.example:8443",
// "http://[::1]:8080", "file://"): a text that parses as a URL and serializes back to itself.
// nullopt for "null" and for any other text, also one a URL parser would tidy into an origin
// ("HTTP://bank.example", "http://2130706433", a default port written out, blanks).
std::optional<Origin> ParseSerializedOrigin(std::string_view text);

// An origin as an NPAPI browser reports a document's, in the spellings older engines give it
// ("HTTPS://Bank.Example:443"): a URL of scheme and authority alone. nullopt for "null", for
// anything with user info, a path, query or fragment, and for what OriginOfUrl refuses.
std::optional<Origin> ParseOriginText(std::string_view text);

// One allow-list entry. Written forms, scheme http or https:
//   https://bank.example          that host on the scheme's default port
//   https://bank.example:8443     that host on that port
//   http://localhost:*            that host on any port
//   https://*.bank.example        any subdomain of bank.example (not bank.example itself), default
//                                 port; ":8443" or ":*" may follow as above. The domain after "*."
//                                 has two labels at least: "*.com" would take in a whole TLD
//   file://                       every page loaded from a file
//   http://[::1]:8080             an IPv6 host, written compressed as browsers show it
// Scheme and host compare without regard to case; a host holds letters, digits, "-", "_" and ".";
// IPv4 hosts are dotted decimal; a host outside ASCII is written in its xn-- form. A trailing dot makes a different host, as in browsers.
struct OriginEntry {
    enum class PortRule { Default, Exact, Any };
    std::string scheme;
    std::string host;  // without the "*." of a subdomain entry
    bool anySubdomain = false;
    PortRule portRule = PortRule::Default;
    std::uint16_t port = 0;  // for PortRule::Exact

    bool Matches(const Origin& origin) const;
    // The canonical text: lower case, the default port written as no port.
    std::string ToString() const;
    // The browser extensions' match pattern for the pages of this entry's host
    // ("https://*.bank.example/*", "file:///*"). It matches every port, as browsers' patterns
    // cannot name one everywhere: a page on another port gets the extension's object but is
    // still refused by the allow-list.
    std::string MatchPattern() const;
};

// nullopt when text is not one of the forms above (surrounding blanks are ignored).
std::optional<OriginEntry> ParseOriginEntry(std::string_view text);
// Why ParseOriginEntry refuses text, in a few words for the person who wrote it; empty when it
// takes it.
std::string OriginEntryProblem(std::string_view text);

class OriginAllowList {
public:
    void Add(const OriginEntry& entry) { m_entries.push_back(entry); }
    // Adds the entries of a list text: one a line, blank lines and "#" comments ignored. Lines
    // that are not entries are skipped and, when rejected is given, appended to it.
    void AddText(std::string_view text, std::vector<std::string>* rejected = nullptr);
    bool Allows(const Origin& origin) const;
    const std::vector<OriginEntry>& Entries() const { return m_entries; }

private:
    std::vector<OriginEntry> m_entries;
};

// The deployment's allowed-origins.txt as compiled into this build (empty when it has none).
std::string_view DeploymentOriginsText();

// The machine hive's part, written by an administrator: entries it adds to the deployment's, and
// deployment entries it takes away on this machine. One subkey a canonical entry below each key.
// The user's hive is never consulted, so a program running as the user cannot widen the list.
inline constexpr WCHAR kAllowedOriginsKey[] = W("SOFTWARE\\npQuarvex\\AllowedOrigins");
inline constexpr WCHAR kDeniedOriginsKey[] = W("SOFTWARE\\npQuarvex\\DeniedOrigins");

// Appends the machine hive's added (allowed) and taken-away (denied) entries, as stored, each once:
// those of the 64-bit registry view in name order, then those only the 32-bit view holds, so that
// the 32- and 64-bit module and the host see one policy on a 64-bit Windows. ERROR_SUCCESS also
// when the keys do not exist; otherwise the registry's error number.
LONG ReadMachineOrigins(std::vector<std::string>* allowed, std::vector<std::string>* denied);
// Lets the entry's pages in on this machine: adds it (in the 64-bit view) and lifts a denial of it
// (in both views). Writing needs the right to write the machine hive (ERROR_ACCESS_DENIED
// otherwise).
LONG AllowMachineOrigin(const OriginEntry& entry);
// Takes the entry away on this machine: removes an added one (from both views), and denies one of
// the deployment's (in the 64-bit view).
// ERROR_FILE_NOT_FOUND when the entry is in neither list.
LONG DenyMachineOrigin(const OriginEntry& entry);

// Whether the deployment's compiled-in list holds the entry (by canonical text).
bool InDeploymentOrigins(const OriginEntry& entry);

// The list a new page is checked against: the deployment's entries less those the machine
// denies, then the machine's added entries less those it denies (a denial in either registry view
// wins over an addition in the other); rejected collects lines of either source that are not
// entries. A machine hive that does not exist yet adds and denies nothing. One that exists but
// cannot be read (no permission, a damaged file) leaves the list empty, so that every page is
// refused rather than the administrator's denials dropped, and its error number is returned.
LONG LoadOriginAllowList(OriginAllowList* list, std::vector<std::string>* rejected = nullptr);

}  // namespace npq
