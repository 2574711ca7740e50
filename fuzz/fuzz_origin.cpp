// The origin parser and the entry parser on arbitrary text: whatever they accept serializes to
// a form they read back as the same thing, hosts come out as lower-case ASCII without the
// characters that end a host (IPv6 addresses in brackets), a reported origin is taken only as
// written, an exact entry made from an origin matches that origin, and every
// refused entry has a reason.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "origins/origins.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckHost(const std::string& host) {
    if (!host.empty() && host.front() == '[') {
        // An IPv6 address as browsers serialize it: lower-case hex pieces and colons in brackets.
        Require(host.size() > 2 && host.back() == ']');
        for (char c : std::string_view(host).substr(1, host.size() - 2))
            Require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':');
        return;
    }
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        Require(u > 0x20 && u < 0x7F && !(c >= 'A' && c <= 'Z'));
        Require(std::string_view("/\\?#@:[]%<>^|").find(c) == std::string_view::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto origin = npq::OriginOfUrl(text)) {
        CheckHost(origin->host);
        const std::string serialized = origin->Serialize();
        const auto again = npq::ParseSerializedOrigin(serialized);
        Require(again && *again == *origin);
        Require(npq::OriginOfUrl(serialized + "/path?q#f") == origin);
        if (origin->scheme != "file") {
            const auto exact = npq::ParseOriginEntry(origin->scheme + "://" + origin->host + ":" +
                                                     std::to_string(origin->port));
            // Hosts of characters an entry does not take (escapes decoded to "!" and the like) have no entry.
            if (exact) Require(exact->Matches(*origin));
        }
    }

    // A serialized origin is taken only as exactly what it serializes to.
    if (const auto reported = npq::ParseSerializedOrigin(text)) Require(reported->Serialize() == text);

    // A reason comes with every refusal and only with one.
    Require(npq::OriginEntryProblem(text).empty() == npq::ParseOriginEntry(text).has_value());
    if (const auto entry = npq::ParseOriginEntry(text)) {
        CheckHost(entry->host);
        const std::string canonical = entry->ToString();
        const auto again = npq::ParseOriginEntry(canonical);
        Require(again && again->ToString() == canonical);
    }

    npq::OriginAllowList list;
    list.AddText(text);
    (void)list.Allows(npq::Origin{"https", "bank.example", 443});
    return 0;
}
