// Name strings: CertNameToStrW's X.500, OID and simple forms and their flags over names that
// OpenSSL encodes, and CertGetNameStringW over whole certificates.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <memory>
#include <string>

#include "pal/wincrypt_cert.h"
#include "tests/pal/cert_fixture.h"

namespace {

using certtest::Attr;
using certtest::Bytes;
using certtest::Name;
using certtest::U16;
using certtest::Utf8;

// Sentinel stored with SetLastError before a call; finding it unchanged afterwards shows that the
// call left the last error alone.
constexpr DWORD kPoison = 0xdeadbeef;

// The text and the count CertNameToStrW gives, checking its size query on the way.
std::u16string NameToStr(const Bytes& der, DWORD strType) {
    // A first call with no buffer returns the length needed, terminator included, so "C=CN" needs
    // 5. The second call gets four spare units filled with 0xAAAA. It must report the same count,
    // end in one NUL and contain no other NUL. The text returned excludes the terminator.
    CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), const_cast<BYTE*>(der.data())};
    const DWORD needed = CertNameToStrW(X509_ASN_ENCODING, &blob, strType, nullptr, 0);
    EXPECT_GE(needed, 1u);
    std::u16string text(needed + 4, u'\xAAAA');
    const DWORD written = CertNameToStrW(X509_ASN_ENCODING, &blob, strType, text.data(), needed + 4);
    EXPECT_EQ(written, needed);
    EXPECT_EQ(text[written - 1], u'\0');
    text.resize(written - 1);
    EXPECT_EQ(text.find(u'\0'), std::u16string::npos);
    return text;
}

// Lays out each UTF-16 unit high byte first, the byte order of a BMPString, so the result can be
// stored raw with V_ASN1_BMPSTRING or RawCommonName.
std::string Bmp(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

// Three single-attribute RDNs in encoded order C, O, CN, so the plain and the reversed forms of
// one name can be compared.
const Name kBankName = {{{"C", "CN", MBSTRING_ASC}}, {{"O", "Bank", MBSTRING_ASC}}, {{"CN", "Alice", MBSTRING_UTF8}}};

struct NameCase {
    const char* label;
    Name name;
    DWORD strType;
    const char* want;  // UTF-8
};

TEST(CertNameToStr, Forms) {
    // One attribute per RDN keeps the output in the order written. The expected text shows where
    // CertNameToStrW's short names differ from OpenSSL's, for example ST becomes S and
    // emailAddress becomes E.
    const Name allShortNames = {
        {{"CN", "cn", MBSTRING_UTF8}},      {{"O", "o", MBSTRING_UTF8}},       {{"OU", "ou", MBSTRING_UTF8}},
        {{"C", "CN", MBSTRING_ASC}},        {{"L", "l", MBSTRING_UTF8}},       {{"ST", "s", MBSTRING_UTF8}},
        {{"street", "st", MBSTRING_UTF8}},  {{"emailAddress", "a@b.cn", MBSTRING_ASC}},
        {{"title", "t", MBSTRING_UTF8}},    {{"GN", "g", MBSTRING_UTF8}},      {{"initials", "i", MBSTRING_UTF8}},
        {{"SN", "sn", MBSTRING_UTF8}},      {{"DC", "dc", MBSTRING_ASC}},      {{"serialNumber", "42", MBSTRING_ASC}},
    };
    // The telephone value is quoted in the expected text because it contains a plus sign, one of
    // the characters that QuotingAndNoQuoting shows being quoted.
    const Name moreShortNames = {
        {{"description", "d", MBSTRING_UTF8}}, {{"postalCode", "100000", MBSTRING_UTF8}},
        {{"postOfficeBox", "9", MBSTRING_UTF8}}, {{"telephoneNumber", "+86 10", MBSTRING_ASC}},
        {{"x121Address", "7", MBSTRING_ASC}},   {{"dnQualifier", "q", MBSTRING_ASC}},
    };
    // Values of one length keep the encoder's SET OF sorting in the order written here.
    const Name multi = {{{"CN", "aa", MBSTRING_UTF8}, {"O", "bb", MBSTRING_UTF8}}, {{"OU", "cc", MBSTRING_UTF8}}};
    // Flags combine with the form. REVERSE flips the order of RDNs but not the attributes inside a
    // multi-valued RDN. SEMICOLON and CRLF change the separator between RDNs. NO_PLUS joins the
    // attributes of one RDN with a space instead of " + ".
    const NameCase cases[] = {
        {"short_names", allShortNames, CERT_X500_NAME_STR,
         "CN=cn, O=o, OU=ou, C=CN, L=l, S=s, STREET=st, E=a@b.cn, T=t, G=g, I=i, SN=sn, DC=dc, SERIALNUMBER=42"},
        {"more_short_names", moreShortNames, CERT_X500_NAME_STR,
         "Description=d, PostalCode=100000, POBox=9, Phone=\"+86 10\", X21Address=7, dnQualifier=q"},
        {"encoded_order", kBankName, CERT_X500_NAME_STR, "C=CN, O=Bank, CN=Alice"},
        {"reverse", kBankName, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, "CN=Alice, O=Bank, C=CN"},
        {"simple", kBankName, CERT_SIMPLE_NAME_STR, "CN, Bank, Alice"},
        {"oid", kBankName, CERT_OID_NAME_STR, "2.5.4.6=CN, 2.5.4.10=Bank, 2.5.4.3=Alice"},
        {"semicolon", kBankName, CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG, "C=CN; O=Bank; CN=Alice"},
        {"crlf", kBankName, CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG, "C=CN\r\nO=Bank\r\nCN=Alice"},
        {"multi_valued", multi, CERT_X500_NAME_STR, "CN=aa + O=bb, OU=cc"},
        {"multi_valued_reverse", multi, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, "OU=cc, CN=aa + O=bb"},
        {"no_plus", multi, CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG, "CN=aa O=bb, OU=cc"},
        {"multi_simple", multi, CERT_SIMPLE_NAME_STR, "aa + bb, cc"},
        // Attributes without a short name keep their string values as text.
        {"unknown_oid", {{{"1.2.3.4", "abc", V_ASN1_UTF8STRING}}, {{"CN", "x", MBSTRING_UTF8}}}, CERT_X500_NAME_STR,
         "OID.1.2.3.4=abc, CN=x"},
        {"unknown_oid_oid_form", {{{"1.2.3.4", "abc", V_ASN1_UTF8STRING}}}, CERT_OID_NAME_STR, "1.2.3.4=abc"},
        {"unknown_oid_simple", {{{"1.2.3.4", "abc", V_ASN1_UTF8STRING}}}, CERT_SIMPLE_NAME_STR, "abc"},
        {"organization_identifier", {{{"2.5.4.97", "NTRCN-91110000", V_ASN1_UTF8STRING}}}, CERT_X500_NAME_STR,
         "OID.2.5.4.97=NTRCN-91110000"},
        {"uid", {{{"UID", "alice", MBSTRING_UTF8}}}, CERT_X500_NAME_STR, "OID.0.9.2342.19200300.100.1.1=alice"},
        {"large_arc_oid", {{{"2.999.1234567", "\x01", V_ASN1_UTF8STRING}}}, CERT_X500_NAME_STR,
         "OID.2.999.1234567=\x01"},
        {"utf8_chinese", {{{"O", "中国测试银行", MBSTRING_UTF8}}, {{"CN", "张三", MBSTRING_UTF8}}},
         CERT_X500_NAME_STR, "O=中国测试银行, CN=张三"},
        {"bmp_chinese", {{{"CN", Bmp(u"李四"), V_ASN1_BMPSTRING}}}, CERT_X500_NAME_STR, "CN=李四"},
        {"t61_latin1", {{{"CN", "Jos\xE9", V_ASN1_T61STRING}}}, CERT_X500_NAME_STR, "CN=José"},
        {"t61_utf8", {{{"O", "中国银行", V_ASN1_T61STRING}}}, CERT_X500_NAME_STR, "O=中国银行"},
        {"t61_ascii", {{{"O", "Bank", V_ASN1_T61STRING}}}, CERT_X500_NAME_STR, "O=Bank"},
        {"empty_name", {}, CERT_X500_NAME_STR, ""},
    };
    // Each name is encoded by OpenSSL and formatted through NameToStr, and SCOPED_TRACE attaches
    // the label to any failure.
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Utf8(NameToStr(certtest::EncodeName(c.name), c.strType)), c.want);
    }
    // Values that are no strings, with and without a short name: the value's encoding in hex.
    const Bytes octets = {0x30, 0x0D, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x03, 0x04, 0x02, 0x01, 0x02};
    // Written byte for byte because EncodeName only builds string values. The known attribute
    // keeps its short name, while the unknown OID in the second case gets the OID. prefix.
    EXPECT_EQ(Utf8(NameToStr(octets, CERT_X500_NAME_STR)), "CN=#04020102");
    const Bytes unknownOctets = {0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x04, 0x2A, 0x03, 0x04, 0x05,
                                 0x04, 0x02, 0x01, 0x02};
    EXPECT_EQ(Utf8(NameToStr(unknownOctets, CERT_X500_NAME_STR)), "OID.1.2.3.4.5=#04020102");
}

// A one-attribute name CN=value written byte for byte (OpenSSL refuses to encode ill-formed strings).
Bytes RawCommonName(BYTE tag, const std::string& value) {
    // Lengths follow from the value size n. The value's tag and length add 2 and the OID adds 5,
    // so the attribute is n + 7, the set n + 9 and the outer sequence n + 11. Each length is one
    // short-form byte, which holds while n + 11 stays below 128. For "ab" the outer length is 13.
    const auto n = static_cast<BYTE>(value.size());
    Bytes der = {0x30, static_cast<BYTE>(n + 11), 0x31, static_cast<BYTE>(n + 9), 0x30, static_cast<BYTE>(n + 7),
                 0x06, 0x03, 0x55, 0x04, 0x03, tag, n};
    for (char c : value) der.push_back(static_cast<BYTE>(c));
    return der;
}

// Names that are not quite well made still show what they hold.
TEST(CertNameToStr, OddNamesFormatWhatTheyCan) {
    struct Case {
        const char* label;
        Bytes bytes;
        const char* want;
    };
    const Case cases[] = {
        // Code units that do not decode become U+FFFD, the rest of the value stays.
        {"utf8_invalid_units", RawCommonName(V_ASN1_UTF8STRING, "a\xC0\xAF\xE4\xB8z"), "CN=a\uFFFD\uFFFD\uFFFDz"},
        {"utf8_cut_at_end", RawCommonName(V_ASN1_UTF8STRING, "ab\xE4\xB8"), "CN=ab\uFFFD"},
        {"bmp_lone_surrogates", RawCommonName(V_ASN1_BMPSTRING, Bmp(u"a\xD800" u"b\xDC00" u"c")),
         "CN=a\uFFFDb\uFFFDc"},
        {"bmp_pair", RawCommonName(V_ASN1_BMPSTRING, Bmp(u"\U0001F600")), "CN=\U0001F600"},
        {"bmp_odd_length", RawCommonName(V_ASN1_BMPSTRING, std::string("\x00" "a" "\x00", 3)), "CN=a\uFFFD"},
        {"universal_out_of_range", RawCommonName(V_ASN1_UNIVERSALSTRING, std::string("\x00\x00\x00" "a" "\x00\x11\x00\x00", 8)),
         "CN=a\uFFFD"},
        // An empty RDN between two others contributes nothing, not even a separator.
        {"empty_rdn_between", {0x30, 0x1C, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x06, 0x13, 0x02, 'C', 'N',
                               0x31, 0x00, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x02, 'a', 'b'},
         "C=CN, CN=ab"},
        {"only_empty_rdn", {0x30, 0x02, 0x31, 0x00}, ""},
        // A T61String that is not UTF-8 is Latin-1; trying UTF-8 first leaves the last error alone.
        {"t61_latin1_raw", RawCommonName(V_ASN1_T61STRING, "Jos\xE9"), "CN=José"},
        // A value with a high tag number (32) is shown as its encoding.
        {"high_tag_value", {0x30, 0x0D, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x03, 0x1F, 0x20, 0x01, 'A'},
         "CN=#1F200141"},
        {"high_tag_two_bytes", {0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03, 0x55, 0x04, 0x03, 0x9F, 0x81, 0x00,
                                0x01, 'A'},
         "CN=#9F81000141"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case runs with the sentinel set. The check afterwards shows that replacing bad code
        // units, skipping empty RDNs or writing a value in hex leaves the last error untouched.
        SetLastError(kPoison);
        EXPECT_EQ(Utf8(NameToStr(c.bytes, CERT_X500_NAME_STR)), c.want);
        EXPECT_EQ(GetLastError(), kPoison);
    }
}

// In the X.500 form, a value with a separator, quote, equals sign, angle bracket, leading #,
// leading or trailing space, or newline is wrapped in double quotes, and inner quotes are doubled.
// With NO_QUOTING the value comes out as stored, in both the X.500 form and the simple form.
TEST(CertNameToStr, QuotingAndNoQuoting) {
    struct Case {
        const char* value;
        const char* quoted;
    };
    const Case cases[] = {
        {"a,b", "CN=\"a,b\""},
        {"a+b", "CN=\"a+b\""},
        {"say \"hi\"", "CN=\"say \"\"hi\"\"\""},
        {"a=b", "CN=\"a=b\""},
        {"a;b", "CN=\"a;b\""},
        {"<a>", "CN=\"<a>\""},
        {"#1", "CN=\"#1\""},
        {" lead", "CN=\" lead\""},
        {"trail ", "CN=\"trail \""},
        {"a\nb", "CN=\"a\nb\""},
        {"plain text", "CN=plain text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // V_ASN1_UTF8STRING stores the bytes as written, so quotes and newlines reach the
        // formatter unchanged.
        const Bytes der = certtest::EncodeName({{{"CN", c.value, V_ASN1_UTF8STRING}}});
        EXPECT_EQ(Utf8(NameToStr(der, CERT_X500_NAME_STR)), c.quoted);
        EXPECT_EQ(Utf8(NameToStr(der, CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG)),
                  std::string("CN=") + c.value);
        EXPECT_EQ(Utf8(NameToStr(der, CERT_SIMPLE_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG)), c.value);
    }
}

// Each size n from 1 to 8 gets n units back: the first n - 1 characters of "C=CN, O=Bank" and a
// NUL. For n = 5 that is "C=CN" plus the terminator, so the return counts units written, not units
// needed.
TEST(CertNameToStr, ShortBufferIsTruncatedAndTerminated) {
    const Bytes der = certtest::EncodeName(kBankName);
    CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), const_cast<BYTE*>(der.data())};
    WCHAR buffer[8];
    for (DWORD n = 1; n <= 8; ++n) {
        std::fill(std::begin(buffer), std::end(buffer), u'\xAAAA');
        EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, buffer, n), n);
        EXPECT_EQ(std::u16string(buffer), std::u16string(u"C=CN, O=Bank").substr(0, n - 1));
        // buffer[n] exists only while n < 8, because at n = 8 the whole array was handed over.
        if (n < 8) {
            EXPECT_EQ(buffer[n], u'\xAAAA');  // nothing written past the size given
        }
    }
}

// Each malformed input returns 1 with only a terminator in the buffer. The last error is set to an
// ASN.1 status saying why decoding stopped: the data ended early, a tag was not the one required,
// or an encoding was not minimal or was empty where content is required.
TEST(CertNameToStr, MalformedNamesGiveEmptyTextAndStatus) {
    const Bytes good = certtest::EncodeName(kBankName);
    struct Case {
        const char* label;
        Bytes bytes;
        HRESULT status;
    };
    // Dropping the last byte leaves the outer length promising more bytes than remain.
    Bytes truncated(good.begin(), good.end() - 1);
    const Case cases[] = {
        {"truncated", truncated, CRYPT_E_ASN1_EOD},
        {"high_tag_non_minimal", {0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03, 0x55, 0x04, 0x03, 0x1F, 0x80, 0x20,
                                  0x01, 'A'},
         CRYPT_E_ASN1_CORRUPT},
        {"high_tag_cut", {0x30, 0x0B, 0x31, 0x09, 0x30, 0x07, 0x06, 0x03, 0x55, 0x04, 0x03, 0x1F, 0x81},
         CRYPT_E_ASN1_EOD},
        {"rdn_not_a_set", {0x30, 0x02, 0x30, 0x00}, CRYPT_E_ASN1_BADTAG},
        {"attribute_without_value", {0x30, 0x09, 0x31, 0x07, 0x30, 0x05, 0x06, 0x03, 0x55, 0x04, 0x03},
         CRYPT_E_ASN1_EOD},
        {"empty_oid", {0x30, 0x08, 0x31, 0x06, 0x30, 0x04, 0x06, 0x00, 0x05, 0x00}, CRYPT_E_ASN1_CORRUPT},
        {"non_minimal_oid", {0x30, 0x0B, 0x31, 0x09, 0x30, 0x07, 0x06, 0x03, 0x2A, 0x80, 0x01, 0x05, 0x00},
         CRYPT_E_ASN1_CORRUPT},
        {"nothing", {}, CRYPT_E_ASN1_EOD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CERT_NAME_BLOB blob{static_cast<DWORD>(c.bytes.size()), const_cast<BYTE*>(c.bytes.data())};
        // Only the first unit is 'x', so checking that it becomes NUL shows the function wrote an
        // empty string rather than leaving the buffer alone.
        WCHAR buffer[16] = {u'x'};
        SetLastError(kPoison);
        EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, buffer, 16), 1u);
        EXPECT_EQ(buffer[0], u'\0');
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.status));
    }
    CERT_NAME_BLOB blob{static_cast<DWORD>(good.size()), const_cast<BYTE*>(good.data())};
    SetLastError(kPoison);
    // A string type of 7 is rejected with E_INVALIDARG, while the size query still reports 1,
    // which is room for an empty string.
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, 7, nullptr, 0), 1u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

// Frees the context with CertFreeCertificateContext when a ContextPtr goes out of scope. Create
// returns an empty pointer when the bytes do not parse, which the tests catch with ASSERT_TRUE.
struct ContextDeleter {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextDeleter>;

ContextPtr Create(const Bytes& der) {
    return ContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// Asks for the size, then fills a buffer of exactly that size and checks that the same count comes
// back. The count includes the terminator, so an empty result reports 1, and resizing to needed -
// 1 drops the NUL before converting to UTF-8.
std::string NameString(PCCERT_CONTEXT ctx, DWORD type, DWORD flags, void* para) {
    const DWORD needed = CertGetNameStringW(ctx, type, flags, para, nullptr, 0);
    std::u16string text(needed, u'\xAAAA');
    EXPECT_EQ(CertGetNameStringW(ctx, type, flags, para, text.data(), needed), needed);
    text.resize(needed - 1);
    return Utf8(text);
}

TEST(CertGetNameString, TypesOverACertificate) {
    certtest::CertSpec spec;
    spec.subject = {{{"C", "CN", MBSTRING_ASC}},
                    {{"O", "中国测试银行", MBSTRING_UTF8}},
                    {{"OU", "Retail", MBSTRING_UTF8}},
                    {{"CN", "张三", MBSTRING_UTF8}}};
    spec.issuer = {{{"O", "Root Org", MBSTRING_UTF8}}, {{"OU", "Root Unit", MBSTRING_UTF8}}};
    spec.extensions = {{"subjectAltName", "email:zhang@example.cn"}};
    // The subject has a common name, the issuer only O and OU, and the e-mail address sits in the
    // subject alternative name, so each name type draws on a different source.
    ContextPtr ctx = Create(certtest::MakeCertificate(spec));
    ASSERT_TRUE(ctx);

    EXPECT_EQ(NameString(ctx.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), "张三");
    // The issuer has no common name: the unit comes before the organization.
    EXPECT_EQ(NameString(ctx.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr), "Root Unit");
    // The subject's e-mail comes from subjectAltName. Nothing in this certificate gives the issuer
    // an e-mail, so that query returns an empty string.
    EXPECT_EQ(NameString(ctx.get(), CERT_NAME_EMAIL_TYPE, 0, nullptr), "zhang@example.cn");
    EXPECT_EQ(NameString(ctx.get(), CERT_NAME_EMAIL_TYPE, CERT_NAME_ISSUER_FLAG, nullptr), "");
    // The RDN type takes a pointer to the string type as its parameter, here the reversed X.500
    // form.
    DWORD strType = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    EXPECT_EQ(NameString(ctx.get(), CERT_NAME_RDN_TYPE, 0, &strType), "CN=张三, OU=Retail, O=中国测试银行, C=CN");
    EXPECT_EQ(NameString(ctx.get(), CERT_NAME_RDN_TYPE, CERT_NAME_ISSUER_FLAG, &strType), "OU=Root Unit, O=Root Org");
    // The attribute type takes an OID string as its parameter. An OID that the subject lacks
    // yields an empty string.
    EXPECT_EQ(NameString(ctx.get(), CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_ORGANIZATION_NAME)),
              "中国测试银行");
    EXPECT_EQ(NameString(ctx.get(), CERT_NAME_ATTR_TYPE, 0, const_cast<char*>("2.5.4.7")), "");

    // A friendly name property wins for the friendly display type of the subject only.
    const std::u16string friendly = u"我的证书";
    // The size counts the terminator in two-byte WCHAR units, matching the char16_t storage.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>((friendly.size() + 1) * sizeof(WCHAR)),
                         reinterpret_cast<BYTE*>(const_cast<char16_t*>(friendly.c_str()))};
    ASSERT_TRUE(CertSetCertificateContextProperty(ctx.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_EQ(NameString(ctx.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr), "我的证书");
    EXPECT_EQ(NameString(ctx.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), "张三");
    // With the issuer flag the property is not used, and the result is the issuer's simple display
    // name.
    EXPECT_EQ(NameString(ctx.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr), "Root Unit");

    // Short buffer: truncated and terminated, the count written returned.
    WCHAR two[2];
    // A two-unit buffer receives the first character and a NUL, and the return is the count
    // written.
    EXPECT_EQ(CertGetNameStringW(ctx.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, two, 2), 2u);
    EXPECT_EQ(two[0], u'张');
    EXPECT_EQ(two[1], u'\0');
}

// Without a common name, unit, organization or e-mail, the display name is the subject's first
// attribute in encoded order; an alternative name's e-mail still comes before it.
TEST(CertGetNameString, SimpleDisplayFallsBackToTheFirstAttribute) {
    // The subject has no CN, OU, O or e-mail, so its first encoded attribute, serialNumber,
    // becomes the display name. The friendly type gives the same result when no friendly name
    // property is set.
    certtest::CertSpec spec;
    spec.subject = {{{"serialNumber", "110101199001011234", MBSTRING_ASC}},
                    {{"L", "Beijing", MBSTRING_UTF8}},
                    {{"C", "CN", MBSTRING_ASC}}};
    spec.issuer = {{{"L", "上海", MBSTRING_UTF8}}};
    ContextPtr plain = Create(certtest::MakeCertificate(spec));
    ASSERT_TRUE(plain);
    EXPECT_EQ(NameString(plain.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), "110101199001011234");
    EXPECT_EQ(NameString(plain.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr), "110101199001011234");
    EXPECT_EQ(NameString(plain.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr), "上海");

    // Adding an e-mail in subjectAltName makes that address the display name ahead of the serial
    // number.
    spec.extensions = {{"subjectAltName", "email:id@example.cn"}};
    ContextPtr withEmail = Create(certtest::MakeCertificate(spec));
    ASSERT_TRUE(withEmail);
    EXPECT_EQ(NameString(withEmail.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), "id@example.cn");

    // An empty subject has no attribute to fall back on, so the display name is empty. The
    // extensions are cleared so that no e-mail takes its place.
    spec.subject = {};
    spec.issuer = {{{"CN", "Root", MBSTRING_UTF8}}};
    spec.extensions = {};
    ContextPtr empty = Create(certtest::MakeCertificate(spec));
    ASSERT_TRUE(empty);
    EXPECT_EQ(NameString(empty.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), "");
}

}  // namespace
