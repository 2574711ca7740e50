// A page address to its origin, and allow-list entries to what they match, with the hostile
// forms a page can take.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "origins/origins.h"

namespace {

using npq::OriginOfUrl;

struct UrlCase {
    const char* url;
    const char* origin;  // nullptr: no origin
};

const UrlCase kUrls[] = {
    {"https://bank.example/login?x=1#y", "https://bank.example"},
    {"https://bank.example:443/", "https://bank.example"},
    {"https://bank.example:8443/", "https://bank.example:8443"},
    {"http://bank.example:80", "http://bank.example"},
    {"http://bank.example:443/", "http://bank.example:443"},
    // User info is not the host: the page is evil.example's.
    {"http://bank.example@evil.example/", "http://evil.example"},
    {"http://bank.example:443@evil.example/", "http://evil.example"},
    {"http://a@b@evil.example/", "http://evil.example"},
    {"http://evil.example/@bank.example", "http://evil.example"},
    {"http://evil.example\\@bank.example/", "http://evil.example"},
    {"http://evil.example?@bank.example/", "http://evil.example"},
    {"http://evil.example#@bank.example/", "http://evil.example"},
    // Case folding of scheme and host.
    {"HTTPS://BANK.Example/Path", "https://bank.example"},
    // A trailing dot makes another host, as in browsers.
    {"https://bank.example./", "https://bank.example."},
    // Ports with leading zeros are the same port; beyond 65535 or not digits is no URL.
    {"https://bank.example:0443/", "https://bank.example"},
    {"https://bank.example:008443/", "https://bank.example:8443"},
    {"https://bank.example:65536/", nullptr},
    {"https://bank.example:84a3/", nullptr},
    {"https://bank.example:-1/", nullptr},
    {"https://bank.example:/", "https://bank.example"},
    // Punycode is taken as written; Unicode hosts are not taken.
    {"https://xn--bnk-sna.example/", "https://xn--bnk-sna.example"},
    {"https://XN--BNK-SNA.example/", "https://xn--bnk-sna.example"},
    {"https://b\xc3\xa4nk.example/", nullptr},
    {"https://b%C3%A4nk.example/", nullptr},
    {"https://bank\xef\xbc\x8e" "example/", nullptr},  // fullwidth full stop
    // Percent-escapes in the host are decoded; forbidden characters refused.
    {"https://bank%2Eexample/", "https://bank.example"},
    {"https://bank%2example/", "https://bank.xample"},
    {"https://bank%zzexample/", nullptr},
    {"https://bank example/", nullptr},
    {"https://bank%00.example/", nullptr},
    {"https://bank<.example/", nullptr},
    // IPv4 in its numeric forms.
    {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
    {"http://2130706433/", "http://127.0.0.1"},
    {"http://0x7f.1/", "http://127.0.0.1"},
    {"http://0177.0.0.1/", "http://127.0.0.1"},
    {"http://127.0.0.1./", "http://127.0.0.1"},
    {"http://127.0.0.256/", nullptr},
    {"http://1.2.3.4.5/", nullptr},
    {"http://09.0.0.1/", nullptr},
    // IPv6 literals, compressed as browsers serialize them.
    {"http://[::1]/", "http://[::1]"},
    {"http://user@[0:0::1]:8080/", "http://[::1]:8080"},
    {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]"},
    {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]"},
    {"http://[0:0:0:0:0:0:0:0]/", "http://[::]"},
    {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]"},
    {"http://[::1/", nullptr},
    {"http://[::1]x/", nullptr},
    {"http://[:1]/", nullptr},
    {"http://[1::2::3]/", nullptr},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
    {"http://[1:2:3:4:5:6:7]/", nullptr},
    {"http://[12345::]/", nullptr},
    {"http://[::127.0.0.01]/", nullptr},
    {"http://[::1.2.3]/", nullptr},
    {"http://[%3A%3A1]/", nullptr},
    // Slashes and backslashes after the scheme, blanks around the address.
    {"https:\\\\bank.example\\x", "https://bank.example"},
    {"https:////bank.example/", "https://bank.example"},
    {"https:bank.example", "https://bank.example"},
    {"  https://bank.example/  ", "https://bank.example"},
    {"https://ba\tnk.exa\nmple/", "https://bank.example"},
    // Every file: page shares one origin.
    {"file:///home/user/page.html", "file://"},
    {"FILE://server/share/page.html", "file://"},
    {"file:/home/user/page.html", "file://"},
    {"file://localhost/etc/page.html", "file://"},
    {"file://C:/page.html", "file://"},
    {"file://%73erver/page.html", "file://"},
    {"file://[::1]/page.html", "file://"},
    // ... but only those whose host the URL parser takes.
    {"file://server:80/page.html", nullptr},
    {"file://user@server/page.html", nullptr},
    {"file://ser%00ver/page.html", nullptr},
    {"file://ser%2Fver/page.html", nullptr},
    {"file://ser<ver/page.html", nullptr},
    {"file://1.2.3.256/page.html", nullptr},
    {"file://[x]/page.html", nullptr},
    {"file://[::1/page.html", nullptr},
    // A blob: document has the origin of the address inside.
    {"blob:https://bank.example/0b6d", "https://bank.example"},
    {"BLOB:HTTPS://Bank.Example:8443/0b6d?x#y", "https://bank.example:8443"},
    {"blob:file:///home/user/0b6d", "file://"},
    {"blob:blob:https://bank.example/0b6d", nullptr},
    {"blob:null/0b6d", nullptr},
    {"blob:data:text/html,x", nullptr},
    // Addresses whose documents have no listable origin.
    {"about:blank", nullptr},
    {"about:srcdoc", nullptr},
    {"javascript:alert('https://bank.example')", nullptr},
    {"data:text/html,<script>https://bank.example</script>", nullptr},
    {"ftp://bank.example/", nullptr},
    {"https://", nullptr},
    {"https:///", nullptr},
    {"https://@/", nullptr},
    {"//bank.example/", nullptr},
    {"bank.example", nullptr},
    {"", nullptr},
};

TEST(OriginOfUrl, HostileAndOrdinaryAddresses) {
    for (const UrlCase& c : kUrls) {
        const auto origin = OriginOfUrl(c.url);
        if (c.origin) {
            ASSERT_TRUE(origin.has_value()) << c.url;
            EXPECT_EQ(c.origin, origin->Serialize()) << c.url;
        } else {
            EXPECT_FALSE(origin.has_value()) << c.url << " -> " << origin->Serialize();
        }
    }
}

TEST(ParseSerializedOrigin, TakesOnlyAnOriginExactlyAsSerialized) {
    for (const char* text : {"https://bank.example:8443", "http://127.0.0.1:8000", "http://[::1]:8080", "file://"})
        EXPECT_EQ(text, npq::ParseSerializedOrigin(text)->Serialize());
    // What a URL parser would tidy into an origin is not one a browser reports.
    for (const char* text : {"null", "", "https://bank.example/", "https://bank.example/login",
                             "https://user@bank.example", "https://bank.example?x", "file:///etc", "about:blank",
                             "bank.example", "HTTP://127.0.0.1:8000", "http://127.0.0.1:8000 ", " http://127.0.0.1:8000",
                             "http://127.0.\t0.1:8000", "http://2130706433:8000", "http://127.0.0.%31:8000",
                             "http://127.0.0.1:80", "https://bank.example:0443", "http://Bank.example",
                             "http:bank.example", "http:\\\\bank.example", "http://[0::1]", "http://[::1]:80",
                             "blob:https://bank.example", "FILE://"})
        EXPECT_FALSE(npq::ParseSerializedOrigin(text).has_value()) << text;
}

struct EntryCase {
    const char* entry;
    const char* canonical;  // nullptr: not an entry
};

const EntryCase kEntries[] = {
    {"https://bank.example", "https://bank.example"},
    {"  HTTPS://Bank.Example  ", "https://bank.example"},
    {"https://bank.example:443", "https://bank.example"},
    {"https://bank.example:08443", "https://bank.example:8443"},
    {"https://*.bank.example", "https://*.bank.example"},
    {"https://*.bank.example:*", "https://*.bank.example:*"},
    {"http://localhost:*", "http://localhost:*"},
    {"http://127.0.0.1:*", "http://127.0.0.1:*"},
    {"file://", "file://"},
    {"FILE://", "file://"},
    {"https://bank.example.", "https://bank.example."},
    {"https://xn--bnk-sna.example", "https://xn--bnk-sna.example"},
    // "_" is a host character in URLs (service and intranet names).
    {"https://_sign.bank.example", "https://_sign.bank.example"},
    {"http://intra_net:*", "http://intra_net:*"},
    {"https://*.my_branch.bank.example", "https://*.my_branch.bank.example"},
    // A wildcard stands below a domain of two labels at least, never over a whole TLD.
    {"https://*.bank.example.", "https://*.bank.example."},
    {"https://*.co.uk", "https://*.co.uk"},
    {"https://*.com", nullptr},
    {"https://*.COM:*", nullptr},
    {"https://*.com.", nullptr},
    {"https://*..com", nullptr},
    {"https://*.localhost", nullptr},
    {"https://bank.example/", nullptr},
    {"https://bank.example/login", nullptr},
    {"https://user@bank.example", nullptr},
    {"https://bank.example:", nullptr},
    {"https://bank.example:0", nullptr},
    {"https://bank.example:65536", nullptr},
    {"https://bank.example:**", nullptr},
    {"https://*", nullptr},
    {"https://*.", nullptr},
    {"https://*.*.bank.example", nullptr},
    {"https://www.*.bank.example", nullptr},
    {"https://*bank.example", nullptr},
    {"https://*.0.0.1", nullptr},
    {"http://2130706433", nullptr},
    {"http://0177.0.0.1", nullptr},
    {"https://b\xc3\xa4nk.example", nullptr},
    {"https://bank%2Eexample", nullptr},
    {"https://[::1]", "https://[::1]"},
    {"http://[::1]:8080", "http://[::1]:8080"},
    {"http://[2001:db8::1]:*", "http://[2001:db8::1]:*"},
    {"http://[0::1]", nullptr},
    {"http://[::1", nullptr},
    {"http://[::1]x", nullptr},
    {"https://*.[::1]", nullptr},
    {"ftp://bank.example", nullptr},
    {"file:///home", nullptr},
    {"bank.example", nullptr},
    {"*", nullptr},
    {"", nullptr},
};

TEST(ParseOriginEntry, WrittenForms) {
    for (const EntryCase& c : kEntries) {
        const auto entry = npq::ParseOriginEntry(c.entry);
        // Every refusal comes with its reason, and only a refusal.
        EXPECT_EQ(c.canonical == nullptr, !npq::OriginEntryProblem(c.entry).empty()) << c.entry;
        if (c.canonical) {
            ASSERT_TRUE(entry.has_value()) << c.entry;
            EXPECT_EQ(c.canonical, entry->ToString()) << c.entry;
            // The canonical text reads back as the same entry.
            EXPECT_EQ(c.canonical, npq::ParseOriginEntry(entry->ToString())->ToString());
        } else {
            EXPECT_FALSE(entry.has_value()) << c.entry << " -> " << entry->ToString();
        }
    }
}

struct MatchCase {
    const char* entry;
    const char* url;
    bool matches;
};

const MatchCase kMatches[] = {
    {"https://bank.example", "https://bank.example/", true},
    {"https://bank.example", "https://BANK.EXAMPLE:443/x", true},
    {"https://bank.example", "https://bank.example:8443/", false},
    {"https://bank.example", "http://bank.example/", false},
    {"https://bank.example", "https://www.bank.example/", false},
    {"https://bank.example", "https://bank.example./", false},
    {"https://bank.example", "https://evilbank.example/", false},
    {"https://bank.example", "https://bank.example.evil.example/", false},
    {"https://bank.example", "https://bank.example@evil.example/", false},
    {"https://bank.example:8443", "https://bank.example:08443/", true},
    {"https://bank.example:8443", "https://bank.example/", false},
    {"https://*.bank.example", "https://www.bank.example/", true},
    {"https://*.bank.example", "https://a.b.bank.example/", true},
    {"https://*.bank.example", "https://bank.example/", false},
    {"https://*.bank.example", "https://.bank.example/", false},
    {"https://*.bank.example", "https://evilbank.example/", false},
    {"https://*.bank.example", "https://www.bank.example.evil.example/", false},
    {"https://*.bank.example", "https://www.bank.example:8443/", false},
    {"https://*.bank.example:*", "https://www.bank.example:8443/", true},
    {"https://_sign.bank.example", "https://_SIGN.bank.example/", true},
    {"https://*.bank.example", "https://_sign.bank.example/", true},
    {"http://localhost:*", "http://localhost:8000/", true},
    {"http://localhost:*", "http://localhost/", true},
    {"http://localhost:*", "https://localhost/", false},
    {"http://localhost:*", "http://localhost.evil.example/", false},
    {"http://127.0.0.1:*", "http://2130706433:9/", true},
    {"http://127.0.0.1:*", "http://127.0.0.2:8000/", false},
    {"http://[::1]:*", "http://[0:0::1]:8080/", true},
    {"http://[::1]:*", "http://127.0.0.1:8080/", false},
    {"http://[::1]", "http://[::1]:8080/", false},
    {"https://bank.example", "blob:https://bank.example/0b6d", true},
    {"file://", "file:///tmp/page.html", true},
    {"file://", "http://localhost/", false},
    {"http://localhost:*", "file:///tmp/page.html", false},
};

TEST(ParseOriginEntry, ReasonNamesWhatIsWrong) {
    const struct {
        const char* entry;
        const char* words;
    } kReasons[] = {
        {"https://*.com", "two labels"},
        {"https://*.10.0.0.1", "part of an address"},
        {"https://bank.example/login", "no path"},
        {"https://bank.example:0", "port"},
        {"https://bank example", "letters, digits"},
        {"http://2130706433", "IPv4"},
        {"ftp://bank.example", "scheme"},
        {"http://[0::1]", "IPv6"},
        {"bank.example", "https://"},
    };
    for (const auto& c : kReasons)
        EXPECT_NE(std::string::npos, npq::OriginEntryProblem(c.entry).find(c.words))
            << c.entry << ": " << npq::OriginEntryProblem(c.entry);
}

TEST(OriginEntry, Matches) {
    for (const MatchCase& c : kMatches) {
        const auto entry = npq::ParseOriginEntry(c.entry);
        const auto origin = OriginOfUrl(c.url);
        ASSERT_TRUE(entry && origin) << c.entry << " " << c.url;
        EXPECT_EQ(c.matches, entry->Matches(*origin)) << c.entry << " " << c.url;
    }
}

}  // namespace
