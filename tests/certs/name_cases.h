// The name and filter cases that run on both platforms: on Linux over certificates made by the
// openssl command, on Windows over the same names encoded by the system's crypt32, whose name
// formatting then gives the answers. Subjects are in openssl's -subj form (UTF-8; "/" between
// RDNs, "+" inside a multi-valued RDN, "\" makes the next character literal).
//
// A case whose `wine` is set is one where Wine's crypt32 answers otherwise than Windows; the
// reason says how. The Windows test skips it under Wine only; its expectation stays Windows'.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace namecases {

struct NameCase {
    const char* subject;
    const char* x500;    // info type 1 (and the issuer, info type 3, of a self-signed certificate)
    const char* simple;  // info type 2
    const char* wine = nullptr;
};

inline constexpr char kWineQuotes[] =
    "Wine's CertNameToStrW ignores CERT_NAME_STR_NO_QUOTING_FLAG and quotes values by its own rule "
    "(\"Alice Smith\", \"张三\", a value with a comma)";
inline constexpr char kWineOid[] =
    "Wine's CertNameToStrW writes an attribute it has no name for as \"2.5.4.97=\", without the \"OID.\" prefix";

// Reverse order, ", " between RDNs, never quoted, " + " inside a multi-valued RDN.
inline constexpr NameCase kNameCases[] = {
    {"/C=CN/O=Bank/OU=Dev/CN=Alice Smith", "CN=Alice Smith, OU=Dev, O=Bank, C=CN", "Alice Smith, Dev, Bank, CN",
     kWineQuotes},
    {"/C=CN/O=中国银行/CN=张三", "CN=张三, O=中国银行, C=CN", "张三, 中国银行, CN", kWineQuotes},
    {"/C=CN/O=Bank/OU=Dev+CN=Bob", "CN=Bob + OU=Dev, O=Bank, C=CN", "Bob + Dev, Bank, CN"},
    {"/C=CN/O=Bank\\, \"Q\" a\\+b/CN=Eve", "CN=Eve, O=Bank, \"Q\" a+b, C=CN", "Eve, Bank, \"Q\" a+b, CN", kWineQuotes},
    {"/C=CN/postalCode=100000/CN=Zip", "CN=Zip, PostalCode=100000, C=CN", "Zip, 100000, CN"},
};

// An issued certificate: the issuer's name in the X.500 form, the subject's common name (or,
// without one, the attribute the system picks instead).
struct IssuedCase {
    const char* issuerSubject;
    const char* subject;
    const char* issuerX500;
    const char* commonName;
};

inline constexpr IssuedCase kIssuedCases[] = {
    {"/C=CN/O=Root Authority/CN=Root CA", "/C=CN/O=Bank/CN=李四", "CN=Root CA, O=Root Authority, C=CN", "李四"},
    {"/C=CN/O=Root Authority/CN=Root CA", "/C=CN/O=Only Org", "CN=Root CA, O=Root Authority, C=CN", "Only Org"},
};

// The filter language over one self-signed certificate (the issuer is the subject, so each case
// holds for the issuer filter too).
struct FilterTextCase {
    const char* text;  // UTF-8; null: no filter text
    bool matches;
    const char* wine = nullptr;
};

inline constexpr char kFilterLanguageSubject[] = "/C=CN/O=Bank/CN=Alice Smith";
inline constexpr char kFilterLanguageX500[] = "CN=Alice Smith, O=Bank, C=CN";

inline constexpr FilterTextCase kFilterLanguageCases[] = {
    {nullptr, true},
    {"", true},
    {"nomatch#", true},  // the empty last element passes everything
    {"#nomatch", true},
    {"nomatch", false},
    {"cn=alice", true, kWineQuotes},  // case-blind substring
    {"CN=ALICE SMITH, O=BANK, C=cn", true, kWineQuotes},
    {"O=Bank, C=CN", true},
    {"O=Bank,C=CN", false},  // blanks are significant
    {"C=CN, O=Bank", false},  // encoded order is not the text's order
    {"Bob#o=bank", true},  // A#B: B alone matches
    {"Bob#Carol", false},
    {" cn=alice", false},  // no trimming
    {"CN=Alice Smith, O=Bank, C=CN, ", false},
};

// Certificates of the name-form cases: a subject and the subject of its issuer (null: self-signed).
struct NamedCertificate {
    const char* subject;
    const char* issuerSubject = nullptr;
};

enum NameFormCertificate : std::size_t {
    kChinese,
    kMultiValued,
    kPunctuation,
    kUnknownAttribute,
    kCyrillic,
    kWide,
    kOrganizationId,
};

inline constexpr NamedCertificate kNameFormCertificates[] = {
    {"/C=CN/O=中国银行/CN=张三", "/C=CN/O=根证书机构/CN=根CA"},
    {"/C=CN/O=Bank/OU=Dev+CN=Bob"},
    {"/C=CN/O=Bank\\, \"Q\" a\\+b/CN=Eve"},
    {"/C=CN/postalCode=100000/CN=Zip"},
    {"/C=RU/O=Банк/CN=Иван"},
    // Full-width Latin, Latin Extended-B, Armenian and a supplementary letter.
    {"/C=CN/O=ＴＯＬＭＥＲＡ Ǆemal Ƃank/OU=Աշխատանք/CN=𐐀lice"},
    {"/C=CN/organizationIdentifier=NTRCN-9111/CN=Org"},
};

struct NameFormCase {
    NameFormCertificate certificate;
    bool issuer;          // the issuer filter; otherwise the subject filter
    const char* element;  // UTF-8
    bool matches;
    const char* wine = nullptr;
};

inline constexpr NameFormCase kNameFormCases[] = {
    {kChinese, false, "CN=张三, O=中国银行, C=CN", true, kWineQuotes},
    {kChinese, false, "O=中国银行", true},
    {kChinese, false, "根CA", false},
    {kChinese, true, "CN=根CA, O=根证书机构, C=CN", true},
    {kChinese, true, "cn=根ca", true},
    {kChinese, true, "张三", false},
    {kMultiValued, false, "CN=Bob + OU=Dev, O=Bank", true},
    {kMultiValued, false, "CN=Bob, OU=Dev", false},
    {kPunctuation, false, "CN=Eve, O=Bank, \"Q\" a+b, C=CN", true, kWineQuotes},  // never quoted
    {kPunctuation, false, "O=\"Bank", false, kWineQuotes},
    {kPunctuation, false, "a\\+b", false},
    {kUnknownAttribute, false, "CN=Zip, PostalCode=100000, C=CN", true},
    {kUnknownAttribute, false, "OID.2.5.4.17", false},
    {kCyrillic, false, "cn=иван, o=банк", true},  // case-blind beyond ASCII
    {kWide, false, "o=ｔｏｌｍｅｒａ ǆemal ƃank", true},
    {kWide, false, "ou=աշխատանք", true},
    {kWide, false, "cn=𐐨LICE", true},
    {kWide, false, "o=tolmera", false},  // full-width letters are not ASCII ones
    {kOrganizationId, false, "OID.2.5.4.97=NTRCN-9111", true, kWineOid},
};

// The serial filter: the certificate's serial (openssl's -set_serial) against the bytes given,
// both least significant byte first, compared as unsigned integers.
struct SerialCase {
    const char* name;
    const char* serial;
    const char* given;  // hex, least significant byte first
    bool matches;
};

inline constexpr char kSmallSerial[] = "0x01AB";      // bytes AB 01
inline constexpr char kSignByteSerial[] = "0x80112233";  // bytes 33 22 11 80 00: the encoding's leading zero

inline constexpr SerialCase kSerialCases[] = {
    {"equal", kSmallSerial, "AB01", true},
    {"most significant byte differs", kSmallSerial, "AB02", false},
    {"least significant byte differs", kSmallSerial, "AC01", false},
    {"shorter than the certificate's", kSmallSerial, "AB", false},
    {"no bytes", kSmallSerial, "", false},
    {"longer, zero bytes beyond", kSmallSerial, "AB010000", true},
    {"longer, a non-zero byte beyond", kSmallSerial, "AB010001", false},
    {"without the sign byte", kSignByteSerial, "33221180", true},
    {"with the sign byte", kSignByteSerial, "3322118000", true},
    {"without the sign byte, top differs", kSignByteSerial, "33221181", false},
    {"shorter, sign byte and top missing", kSignByteSerial, "332211", false},
};

// The bytes a serial case gives.
inline std::vector<unsigned char> GivenBytes(const SerialCase& c) {
    std::vector<unsigned char> out;
    for (const char* at = c.given; at[0] && at[1]; at += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(at, 2), nullptr, 16)));
    return out;
}

}  // namespace namecases
