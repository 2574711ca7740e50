// The certificate services' names and name and serial filters on the system's own crypt32, over
// the cases the Linux build runs over certificates made by openssl. Here each certificate is
// encoded through crypt32 from the same -subj text; the subject and issuer strings then come from
// CertNameToStrW and CertGetNameStringW. A case that names a difference of Wine is skipped under
// Wine only.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "certs/cert_filter.h"
#include "certs/cert_query.h"
#include "tests/certs/name_cases.h"
#include "tests/windows/wine_test_support.h"

namespace {

using Bytes = std::vector<BYTE>;

// Converts UTF-8 to UTF-16 in two passes: the first call, with no buffer, returns the count of
// wide characters needed, and the second fills a string of that size. The length is passed
// explicitly, so no terminator is counted, and empty input gives an empty string.
std::wstring Wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The reverse of Wide, with the same two passes: size first, then fill.
std::string Utf8(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Uses CryptoAPI's two calls: the first asks for the size and the second writes the bytes. The
// resize keeps only the size that the second call reports. On failure it returns an empty vector
// and leaves GetLastError for the caller to print.
Bytes Encode(LPCSTR type, const void* value) {
    DWORD size = 0;
    if (!CryptEncodeObject(X509_ASN_ENCODING, type, value, nullptr, &size)) return {};
    Bytes out(size);
    if (!CryptEncodeObject(X509_ASN_ENCODING, type, value, out.data(), &size)) return {};
    out.resize(size);
    return out;
}

// One attribute of an openssl -subj text, with the string type openssl gives it under -utf8.
struct Attribute {
    const char* oid;
    DWORD valueType;
};

// Country is a PrintableString and every other known name is a UTF8String. An unknown name records
// a failure that does not stop the test, and it is encoded as a common name so the certificate can
// still be built.
Attribute AttributeOf(const std::string& name) {
    if (name == "C") return {szOID_COUNTRY_NAME, CERT_RDN_PRINTABLE_STRING};
    if (name == "O") return {szOID_ORGANIZATION_NAME, CERT_RDN_UTF8_STRING};
    if (name == "OU") return {szOID_ORGANIZATIONAL_UNIT_NAME, CERT_RDN_UTF8_STRING};
    if (name == "CN") return {szOID_COMMON_NAME, CERT_RDN_UTF8_STRING};
    if (name == "postalCode") return {"2.5.4.17", CERT_RDN_UTF8_STRING};
    if (name == "organizationIdentifier") return {"2.5.4.97", CERT_RDN_UTF8_STRING};
    ADD_FAILURE() << "no attribute " << name;
    return {szOID_COMMON_NAME, CERT_RDN_UTF8_STRING};
}

// The DER name of a -subj text, encoded by crypt32.
Bytes EncodeSubject(const std::string& subject) {
    // One type=value pair. The value is held wide because X509_UNICODE_NAME takes its attribute
    // values as wide characters.
    struct Ava {
        std::string type;
        std::wstring value;
    };
    // The RDNs in the order they appear in the text; each inner list holds the attributes of one
    // RDN that the text joins with '+'.
    std::vector<std::vector<Ava>> rdns;
    std::string text;
    Ava* current = nullptr;
    // Stores the pending text as the current value, then opens a new RDN on '/' or a new attribute
    // in the same RDN on '+'. Text before the first '/' has no attribute to go to and is dropped.
    // For example, "/O=A+OU=B/CN=C" yields {O=A, OU=B} and {CN=C}.
    auto finish = [&](char separator) {
        if (current) current->value = Wide(text);
        text.clear();
        if (separator == '/') rdns.emplace_back();
        if (separator == '/' || separator == '+') current = &rdns.back().emplace_back();
    };
    for (std::size_t i = 0; i < subject.size(); ++i) {
        const char c = subject[i];
        // A backslash takes the next character literally, so an escaped '/', '+' or '=' stays in
        // the value.
        if (c == '\\' && i + 1 < subject.size()) {
            text.push_back(subject[++i]);
        } else if (c == '/' || c == '+') {
            finish(c);
        } else if (c == '=' && current && current->type.empty()) {
            current->type = text;
            text.clear();
        } else {
            text.push_back(c);
        }
    }
    finish('\0');

    // The attributes point into the wide strings held in rdns, so rdns must outlive the Encode
    // call. rdnInfo is filled in a second pass, once attributes has reached its final size.
    std::vector<std::vector<CERT_RDN_ATTR>> attributes;
    std::vector<CERT_RDN> rdnInfo;
    for (auto& rdn : rdns) {
        auto& list = attributes.emplace_back();
        for (Ava& ava : rdn) {
            const Attribute attribute = AttributeOf(ava.type);
            CERT_RDN_ATTR attr{};
            attr.pszObjId = const_cast<LPSTR>(attribute.oid);
            attr.dwValueType = attribute.valueType;
            attr.Value.pbData = reinterpret_cast<BYTE*>(ava.value.data());
            // cbData counts bytes, not characters.
            attr.Value.cbData = static_cast<DWORD>(ava.value.size() * sizeof(wchar_t));
            list.push_back(attr);
        }
    }
    for (auto& list : attributes) rdnInfo.push_back({static_cast<DWORD>(list.size()), list.data()});
    CERT_NAME_INFO info{static_cast<DWORD>(rdnInfo.size()), rdnInfo.data()};
    Bytes out = Encode(X509_UNICODE_NAME, &info);
    EXPECT_FALSE(out.empty()) << subject << ": " << GetLastError();
    return out;
}

// A serial in openssl's -set_serial form as CryptoAPI holds it: least significant byte first,
// with a zero byte above a set top bit so that the integer stays positive.
Bytes SerialBytes(const std::string& serial) {
    // Example: "0x1A2B3" loses its prefix, is padded to "01A2B3", and is read in pairs from the
    // end as {0xB3, 0xA2, 0x01}. "0x80" becomes {0x80, 0x00}, because a set top bit in the last
    // byte gets a zero byte appended.
    Bytes out;
    std::string hex = serial.substr(2);
    if (hex.size() % 2) hex.insert(hex.begin(), '0');
    for (std::size_t i = hex.size(); i >= 2; i -= 2) out.push_back(static_cast<BYTE>(std::stoi(hex.substr(i - 2, 2), nullptr, 16)));
    if (out.back() & 0x80) out.push_back(0);
    return out;
}

struct CertFreer {
    void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

// A certificate with these names and serial. Only its fields are read here, so the key and the
// signature are placeholders.
CertPtr MakeCertificate(const char* subject, const char* issuerSubject = nullptr,
                        const char* serial = namecases::kSmallSerial) {
    // With no issuer given, the certificate is self-issued, so its issuer name equals its subject
    // name.
    Bytes subjectName = EncodeSubject(subject), issuerName = EncodeSubject(issuerSubject ? issuerSubject : subject);
    Bytes serialNumber = SerialBytes(serial);
    BYTE key[] = {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03};
    BYTE nullParameters[] = {0x05, 0x00};
    // These are kept as char arrays because the CERT_INFO fields take non-const LPSTR.
    char signatureOid[] = szOID_RSA_SHA256RSA;
    char keyOid[] = szOID_RSA_RSA;

    CERT_INFO info{};
    info.dwVersion = CERT_V3;
    info.SerialNumber = {static_cast<DWORD>(serialNumber.size()), serialNumber.data()};
    info.SignatureAlgorithm = {signatureOid, {sizeof nullParameters, nullParameters}};
    info.Issuer = {static_cast<DWORD>(issuerName.size()), issuerName.data()};
    info.Subject = {static_cast<DWORD>(subjectName.size()), subjectName.data()};
    SYSTEMTIME now{};
    GetSystemTime(&now);
    SystemTimeToFileTime(&now, &info.NotBefore);
    now.wYear += 1;
    SystemTimeToFileTime(&now, &info.NotAfter);
    info.SubjectPublicKeyInfo.Algorithm = {keyOid, {sizeof nullParameters, nullParameters}};
    info.SubjectPublicKeyInfo.PublicKey = {sizeof key, key, 0};
    // Encodes the to-be-signed part, then wraps it with a signature of zeros. Nothing here
    // verifies the signature; the result only has to decode.
    Bytes toBeSigned = Encode(X509_CERT_TO_BE_SIGNED, &info);
    EXPECT_FALSE(toBeSigned.empty()) << GetLastError();

    BYTE signature[16] = {};
    CERT_SIGNED_CONTENT_INFO signedInfo{};
    signedInfo.ToBeSigned = {static_cast<DWORD>(toBeSigned.size()), toBeSigned.data()};
    signedInfo.SignatureAlgorithm = info.SignatureAlgorithm;
    signedInfo.Signature = {sizeof signature, signature, 0};
    const Bytes der = Encode(X509_CERT, &signedInfo);
    EXPECT_FALSE(der.empty()) << GetLastError();
    return CertPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// Takes ownership of the returned text, frees it with delete[], and expects the reported size to
// include the terminator. If no text is returned, the result is an empty string.
std::string Query(PCCERT_CONTEXT certificate, DWORD infoType) {
    LPWSTR text = nullptr;
    DWORD size = 0;
    EXPECT_EQ(S_OK, QueryCertContextInfo(certificate, infoType, &text, &size));
    std::unique_ptr<WCHAR[]> owner(text);
    if (!text) return {};
    EXPECT_EQ(size, wcslen(text) + 1);
    return Utf8(text);
}

HRESULT CheckName(PCCERT_CONTEXT certificate, const char* text, bool issuer) {
    // A null text is passed on as null, not as an empty string, so the cases that give no filter
    // test exactly that.
    const std::wstring wide = text ? Wide(text) : std::wstring();
    FilterList filters;
    EXPECT_EQ(S_OK, ParseFilters(text ? wide.c_str() : nullptr, filters));
    return issuer ? CheckCertIssuer(certificate, filters) : CheckCertSubjectName(certificate, CERT_X500_NAME_STR, filters);
}

// Whether the case is left out here, with its reason given to the test's record.
bool SkippedUnderWine(const char* reason) {
    // A case is skipped only when it names a reason and the run is under Wine. The reason goes
    // into the test's recorded properties and is also printed to the console.
    if (!reason || !npq::wintest::RunningUnderWine()) return false;
    ::testing::Test::RecordProperty("wine_skipped", reason);
    std::printf("[  WINE    ] case skipped: %s\n", reason);
    return true;
}

TEST(SystemNames, SubjectNamesInBothStyles) {
    for (const namecases::NameCase& c : namecases::kNameCases) {
        SCOPED_TRACE(c.subject);
        if (SkippedUnderWine(c.wine)) continue;
        CertPtr certificate = MakeCertificate(c.subject);
        ASSERT_TRUE(certificate);
        EXPECT_EQ(c.x500, Query(certificate.get(), CERT_CONTEXT_INFO_SUBJECT_DN));
        EXPECT_EQ(c.simple, Query(certificate.get(), CERT_CONTEXT_INFO_SUBJECT_NAME));
        // The certificate is self-issued, so its issuer DN must read the same as its subject DN.
        EXPECT_EQ(c.x500, Query(certificate.get(), CERT_CONTEXT_INFO_ISSUER_DN));
    }
}

TEST(SystemNames, IssuerAndCommonNameOfAnIssuedCertificate) {
    for (const namecases::IssuedCase& c : namecases::kIssuedCases) {
        SCOPED_TRACE(c.subject);
        CertPtr certificate = MakeCertificate(c.subject, c.issuerSubject);
        ASSERT_TRUE(certificate);
        EXPECT_EQ(c.issuerX500, Query(certificate.get(), CERT_CONTEXT_INFO_ISSUER_DN));
        EXPECT_EQ(c.commonName, Query(certificate.get(), CERT_CONTEXT_INFO_SUBJECT_CN));
    }
}

TEST(SystemNames, SubjectFilterLanguage) {
    CertPtr alice = MakeCertificate(namecases::kFilterLanguageSubject);
    ASSERT_TRUE(alice);
    // Only this one check is skipped under Wine; the filter cases below still run.
    if (!SkippedUnderWine(namecases::kWineQuotes)) {
        EXPECT_EQ(namecases::kFilterLanguageX500, Query(alice.get(), CERT_CONTEXT_INFO_SUBJECT_DN));
    }
    for (const namecases::FilterTextCase& c : namecases::kFilterLanguageCases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        if (SkippedUnderWine(c.wine)) continue;
        // The certificate is self-issued, so each filter text must give the same answer against
        // the subject and against the issuer.
        const HRESULT status = c.matches ? S_OK : E_FAIL;
        EXPECT_EQ(status, CheckName(alice.get(), c.text, false));
        EXPECT_EQ(status, CheckName(alice.get(), c.text, true));
    }
}

TEST(SystemNames, NameFormsOfSubjectAndIssuer) {
    std::vector<CertPtr> certificates;
    // All the certificates are built first, so that each case can refer to one of them by its
    // index.
    for (const namecases::NamedCertificate& named : namecases::kNameFormCertificates) {
        certificates.push_back(MakeCertificate(named.subject, named.issuerSubject));
        ASSERT_TRUE(certificates.back()) << named.subject;
    }
    for (const namecases::NameFormCase& c : namecases::kNameFormCases) {
        SCOPED_TRACE(std::string(namecases::kNameFormCertificates[c.certificate].subject) +
                     (c.issuer ? " issuer " : " subject ") + c.element);
        if (SkippedUnderWine(c.wine)) continue;
        EXPECT_EQ(c.matches ? S_OK : E_FAIL, CheckName(certificates[c.certificate].get(), c.element, c.issuer));
    }
}

TEST(SystemNames, SerialNumberComparesAsUnsignedInteger) {
    for (const namecases::SerialCase& c : namecases::kSerialCases) {
        SCOPED_TRACE(c.name);
        CertPtr certificate = MakeCertificate(namecases::kFilterLanguageSubject, nullptr, c.serial);
        ASSERT_TRUE(certificate);
        // Never a null pointer: that would be no criterion at all.
        Bytes given = namecases::GivenBytes(c);
        // An empty vector's data() may be null. Reserving one byte gives the vector storage while
        // its size stays zero, so an empty serial is passed as a real pointer with length 0.
        given.reserve(1);
        EXPECT_EQ(c.matches ? S_OK : E_FAIL,
                  CheckCertSerialNumber(certificate.get(), given.data(), static_cast<DWORD>(given.size())));
    }
}

}  // namespace
