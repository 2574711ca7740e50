// The filter language, the filter checks, the filtering of certificate sets and the extraction of
// the personal store, over certificates made by openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resources/status_codes.h"
#include "certs/cert_filter.h"
#include "certs/cert_query.h"
#include "tests/certs/cert_fixture.h"
#include "tests/certs/name_cases.h"

using namespace certtest;

namespace {

// Stored with SetLastError just before several calls under test, so those calls run with a
// last-error value the test set itself rather than one left over from earlier work; only the
// returned status is checked.
constexpr DWORD kPoison = 0xdeadbeef;

// GetCertSubject hands back the X.500 string form in a heap buffer, which the unique_ptr of
// WCHAR[] takes over and releases with delete[]. A failed read is recorded by the EXPECT and
// yields an empty string.
std::u16string SubjectOf(PCCERT_CONTEXT certificate) {
    LPWSTR text = nullptr;
    EXPECT_EQ(GetCertSubject(certificate, &text, nullptr, CERT_X500_NAME_STR), S_OK);
    std::unique_ptr<WCHAR[]> owner(text);
    return text ? std::u16string(text) : std::u16string();
}

// Subjects in the set's own order, so that comparing two of these lists also checks the order of a
// filter's output.
std::vector<std::u16string> SubjectsOf(const CertificateSet& set) {
    std::vector<std::u16string> subjects;
    for (PCCERT_CONTEXT certificate : set) subjects.push_back(SubjectOf(certificate));
    return subjects;
}

// A copy of the bytes in a heap block of exactly their size, so that reading past them is caught
// by the address sanitizer.
std::unique_ptr<BYTE[]> ExactCopy(const std::vector<BYTE>& bytes) {
    // An empty input still gets a one-byte block, so the pointer is never null. The key-identifier
    // cases rely on this to tell a non-null pointer with a zero count apart from a null pointer.
    std::unique_ptr<BYTE[]> copy(new BYTE[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// Midnight UTC of the given day, because the fields left at zero (hour, minute, second,
// milliseconds) add nothing.
FILETIME FileTimeOf(WORD year, WORD month, WORD day) {
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return ft;
}

// The current UTC time, taken after the certificates are made so that it falls inside their
// validity.
FILETIME Now() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return ft;
}

// Gives each test a fresh temporary platform root, with the shipped providers registered, and a
// cache of certificates built from specs.
class CertFilterTest : public ::testing::Test {
protected:
    // Declared before m_certs, so it is constructed first and destroyed last: every cached context
    // is released while the platform root still exists.
    TempPlatformRoot m_root;

    // Certificates are made once per spec subject and serial within a test.
    PCCERT_CONTEXT Cert(const CertSpec& spec) {
        // The cache key joins the spec fields that change the certificate. Two specs equal in all
        // of them share one context. Of the issuer, only its subject is part of the key.
        const std::string key = spec.subject + "|" + spec.serial + "|" + spec.extensions + "|" +
                                std::to_string(static_cast<int>(spec.keyType)) + std::to_string(spec.keyIndex) +
                                (spec.expired ? "x" : "") + (spec.issuer ? spec.issuer->subject : "");
        // The returned pointer stays owned by the cache until the fixture ends, so callers must
        // not free it; sets that must own a reference duplicate it first.
        auto found = m_certs.find(key);
        if (found != m_certs.end()) return found->second.get();
        CertPtr made = ContextFromDer(MakeCertificate(spec));
        // A failed build is recorded but still cached as null, so later lookups with the same key
        // return null without another openssl run.
        EXPECT_TRUE(made) << spec.subject;
        return m_certs.emplace(key, std::move(made)).first->second.get();
    }

    // The subject (or issuer) check with the elements of one filter text; null: no text.
    static HRESULT CheckName(PCCERT_CONTEXT certificate, const char16_t* text, bool issuer = false) {
        // ParseFilters appends one element per '#'-separated part. A null text leaves the list
        // empty, which the checks treat as no criterion, as the unreadable-name test shows.
        FilterList filters;
        EXPECT_EQ(ParseFilters(text, filters), S_OK);
        return issuer ? CheckCertIssuer(certificate, filters)
                      : CheckCertSubjectName(certificate, CERT_X500_NAME_STR, filters);
    }

private:
    std::map<std::string, CertPtr> m_certs;
};

// ParseFilters rules: a null text adds nothing, an empty text adds one empty element, each '#'
// starts a new element, nothing is trimmed, and an element longer than 255 characters is cut to
// its first 255 before the next one starts.
TEST(ParseFiltersTest, ElementsOfAFilterText) {
    const std::u16string long300(300, u'x');
    const std::u16string cut255(255, u'x');
    struct {
        const char* name;
        std::optional<std::u16string> text;
        std::vector<std::u16string> elements;
    } cases[] = {
        {"null", std::nullopt, {}},
        {"empty", u"", {u""}},
        {"empty last element", u"nomatch#", {u"nomatch", u""}},
        {"two elements", u"A#B", {u"A", u"B"}},
        {"only a separator", u"#", {u"", u""}},
        {"empty middle element", u"a##b", {u"a", u"", u"b"}},
        {"no trimming", u" O=Bank, C=CN # x", {u" O=Bank, C=CN ", u" x"}},
        {"cut to 255", long300, {cut255}},
        {"cut, then the next element", long300 + u"#B", {cut255, u"B"}},
        {"255 kept whole", cut255 + u"#", {cut255, u""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilterList filters{u"kept"};  // elements are appended, never replacing
        EXPECT_EQ(ParseFilters(c.text ? c.text->c_str() : nullptr, filters), S_OK);
        // The expected list starts with the element already present, which shows that it stays
        // first and the parsed ones follow it.
        std::vector<std::u16string> expected{u"kept"};
        expected.insert(expected.end(), c.elements.begin(), c.elements.end());
        EXPECT_EQ(filters, expected);
    }
}

TEST_F(CertFilterTest, SubjectFilterLanguage) {
    CertSpec spec;
    spec.subject = namecases::kFilterLanguageSubject;
    PCCERT_CONTEXT alice = Cert(spec);
    // The filter-language cases are written against exactly this rendering of the subject, so a
    // different X.500 form would make every case below meaningless.
    ASSERT_EQ(ToU8(SubjectOf(alice)), namecases::kFilterLanguageX500);

    for (const namecases::FilterTextCase& c : namecases::kFilterLanguageCases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        const std::u16string text = c.text ? ToU16(c.text) : std::u16string();
        const char16_t* given = c.text ? text.c_str() : nullptr;
        // A case that matches expects S_OK; one that does not expects E_FAIL, never another error.
        const HRESULT status = c.matches ? S_OK : E_FAIL;
        EXPECT_EQ(CheckName(alice, given), status);
        // The issuer of a self-signed certificate is its subject: the same language applies.
        EXPECT_EQ(CheckName(alice, given, true), status);
    }
}

TEST_F(CertFilterTest, ElementsAreCutTo255CharactersBeforeComparing) {
    // Four 61-character OUs alone exceed 244 characters, so the rendered name passes 256 and a
    // 255-character element ends inside it.
    const std::string ou(60, 'u');
    CertSpec spec;
    spec.subject = "/C=CN/O=Bank/OU=" + ou + "1/OU=" + ou + "2/OU=" + ou + "3/OU=" + ou + "4/CN=Long";
    PCCERT_CONTEXT certificate = Cert(spec);
    const std::u16string name = SubjectOf(certificate);
    ASSERT_GT(name.size(), 256u);

    // 300 characters whose first 255 are the start of the name: only the cut element matches.
    std::u16string matches = name.substr(0, 255);
    // Parsing drops the 45 added '!' characters, leaving exactly the first 255 characters of the
    // name, which match.
    matches.resize(300, u'!');
    EXPECT_EQ(CheckName(certificate, matches.c_str()), S_OK);
    // A difference in the 255th character is still compared.
    std::u16string differs = name.substr(0, 254);
    // Here the element's 255th character is '!' where the name has its own character, so the cut
    // element no longer matches.
    differs.resize(300, u'!');
    EXPECT_EQ(CheckName(certificate, differs.c_str()), E_FAIL);
}

TEST_F(CertFilterTest, NameFormsOfSubjectAndIssuer) {
    // Both vectors have one entry per named certificate, so the same index links them.
    // specs[i].issuer points into issuers, so issuers must not be resized after the loop.
    std::vector<CertSpec> issuers(std::size(namecases::kNameFormCertificates));
    std::vector<CertSpec> specs(issuers.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const namecases::NamedCertificate& named = namecases::kNameFormCertificates[i];
        specs[i].subject = named.subject;
        // An entry without an issuer subject stays self-signed: its spec has no issuer pointer.
        if (!named.issuerSubject) continue;
        issuers[i].subject = named.issuerSubject;
        // The issuer uses the test key at index 1 and carries CA extensions, and the leaf is then
        // signed with it through openssl x509 -CA.
        issuers[i].keyIndex = 1;
        issuers[i].extensions = "basicConstraints = CA:TRUE\nkeyUsage = keyCertSign\n";
        specs[i].issuer = &issuers[i];
    }
    for (const namecases::NameFormCase& c : namecases::kNameFormCases) {
        const CertSpec& spec = specs[c.certificate];
        SCOPED_TRACE(spec.subject + (c.issuer ? " issuer " : " subject ") + c.element);
        // Built through the cache, so a certificate used by several cases is made only once.
        PCCERT_CONTEXT certificate = Cert(spec);
        ASSERT_NE(certificate, nullptr);
        const std::u16string element = ToU16(c.element);
        EXPECT_EQ(CheckName(certificate, element.c_str(), c.issuer), c.matches ? S_OK : E_FAIL);
    }
}

// A name that cannot be read fails the name checks whenever there is a filter text, even one
// with an empty element; only a null text leaves the name unread.
TEST_F(CertFilterTest, UnreadableNamesFailEvenAnEmptyElement) {
    CertSpec spec;
    spec.subject = "/CN=Unreadable";
    std::vector<BYTE> der = MakeCertificate(spec);
    // Both names (self-issued) hold "SET { SEQUENCE { OID 2.5.4.3 ..."; the SET becomes a SEQUENCE.
    const BYTE pattern[] = {0x31, 0x13, 0x30, 0x11, 0x06, 0x03, 0x55, 0x04, 0x03};
    // Exactly two patches confirm that both the subject and the issuer were changed and nothing
    // else matched the pattern.
    int patched = 0;
    for (auto at = der.begin(); (at = std::search(at, der.end(), std::begin(pattern), std::end(pattern))) != der.end();
         ++at, ++patched)
        *at = 0x30;
    ASSERT_EQ(patched, 2);
    CertPtr broken = ContextFromDer(der);
    // The context is still created, and only decoding the name fails, as the next assertion shows.
    ASSERT_TRUE(broken);
    LPWSTR name = nullptr;
    ASSERT_TRUE(FAILED(GetCertSubject(broken.get(), &name, nullptr, CERT_X500_NAME_STR)));

    for (const char16_t* text : {u"", u"nomatch#", u"#", u"Unreadable"}) {
        SCOPED_TRACE(ToU8(text));
        // The decode error itself is returned, not E_FAIL, for the subject check and the issuer
        // check alike.
        EXPECT_EQ(CheckName(broken.get(), text), CRYPT_E_ASN1_BADTAG);
        EXPECT_EQ(CheckName(broken.get(), text, true), CRYPT_E_ASN1_BADTAG);
    }
    EXPECT_EQ(CheckName(broken.get(), nullptr), S_OK);
    EXPECT_EQ(CheckName(broken.get(), nullptr, true), S_OK);

    // Filtering leaves it out while keeping a readable one.
    PCCERT_CONTEXT readable = Cert(spec);
    // broken owns its context and the cache owns readable, so the set takes no references of its
    // own.
    CertificateSet input{broken.get(), readable};
    CertificateSet output;
    CERTIFICATE_FILTER filter{};
    // An empty text is still one empty element, so the subject is read and the decode failure
    // drops the broken certificate.
    filter.pwszSubjectDNFilter = u"";
    EXPECT_EQ(FilterCertificates(&filter, output, input), S_OK);
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0], readable);
    // Releases the reference that the filtered output holds to the readable certificate.
    FreeCertificateSet(output);
}

// A certificate without the key-usage extension fails with NPQ_E_NO_KEY_USAGE, which is distinct
// from the NPQ_E_INVALID_CERT_USAGE of a mask it does not satisfy. A zero mask passes even without
// the extension.
TEST_F(CertFilterTest, KeyUsageMask) {
    struct {
        const char* extensions;
        DWORD mask;
        HRESULT status;
    } cases[] = {
        {kNoExtensions, 0x80, NPQ_E_NO_KEY_USAGE},
        {kKeyEnciphermentOnly, 0x80, NPQ_E_INVALID_CERT_USAGE},
        {kSignAndNonRepudiation, 0x80, S_OK},
        {kSignAndNonRepudiation, 0x40, S_OK},
        {kKeyEnciphermentOnly, 0x20, S_OK},
        {kKeyEnciphermentOnly, 0xDF, NPQ_E_INVALID_CERT_USAGE},
        {kNoExtensions, 0, S_OK},  // no criterion
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extensions) + " mask " + std::to_string(c.mask));
        CertSpec spec;
        spec.extensions = c.extensions;
        SetLastError(kPoison);
        EXPECT_EQ(CheckCertKeyUsage(Cert(spec), c.mask), c.status);
    }
}

TEST_F(CertFilterTest, SignatureAlgorithmPrefix) {
    CertSpec rsaSpec;
    CertSpec sm2Spec;
    sm2Spec.keyType = KeyType::Sm2;
    PCCERT_CONTEXT rsa = Cert(rsaSpec);
    PCCERT_CONTEXT sm2 = Cert(sm2Spec);
    // The exact identifiers are pinned first, so each prefix case below is checked against known
    // text.
    ASSERT_STREQ(rsa->pCertInfo->SignatureAlgorithm.pszObjId, "1.2.840.113549.1.1.11");
    ASSERT_STREQ(sm2->pCertInfo->SignatureAlgorithm.pszObjId, "1.2.156.10197.1.501");

    // Each case gives the expected status for the RSA and the SM2 certificate. A null prefix is no
    // criterion. A whole identifier or a leading run of its arcs passes, while an identifier with
    // anything added fails.
    struct {
        const char* prefix;
        HRESULT rsa;
        HRESULT sm2;
    } cases[] = {
        {nullptr, S_OK, S_OK},
        {"1.2.840.113549", S_OK, E_FAIL},
        {"1.2.156.10197", E_FAIL, S_OK},
        {"1.2.156.10197.1.501", E_FAIL, S_OK},
        {"1.2.840.113549.1.1.11", S_OK, E_FAIL},
        {"1.2.840.113549.1.1.110", E_FAIL, E_FAIL},  // longer than the OID
        {"1.2.840.113549.1.1.1.", E_FAIL, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix ? c.prefix : "(null)");
        EXPECT_EQ(CheckCertSignatureAlg(rsa, c.prefix), c.rsa);
        EXPECT_EQ(CheckCertSignatureAlg(sm2, c.prefix), c.sm2);
    }
}

TEST_F(CertFilterTest, SerialNumberComparesAsUnsignedInteger) {
    CertSpec small;
    small.serial = namecases::kSmallSerial;
    CertSpec signByte;
    signByte.serial = namecases::kSignByteSerial;
    // The serial is held least significant byte first. The trailing 0x00 of the second is the DER
    // sign byte, kept because the top value byte 0x80 has its high bit set.
    ASSERT_EQ(SerialOf(Cert(small)), (std::vector<BYTE>{0xAB, 0x01}));
    ASSERT_EQ(SerialOf(Cert(signByte)), (std::vector<BYTE>{0x33, 0x22, 0x11, 0x80, 0x00}));

    for (const namecases::SerialCase& c : namecases::kSerialCases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> bytes = namecases::GivenBytes(c);
        // The given bytes sit in an exact-size block, so any read past the count is caught by the
        // address sanitizer.
        std::unique_ptr<BYTE[]> given = ExactCopy(bytes);
        CertSpec spec;
        spec.serial = c.serial;
        EXPECT_EQ(CheckCertSerialNumber(Cert(spec), given.get(), static_cast<DWORD>(bytes.size())),
                  c.matches ? S_OK : E_FAIL);
    }
    // A null serial is no criterion, whatever the count says.
    EXPECT_EQ(CheckCertSerialNumber(Cert(small), nullptr, 2), S_OK);
}

TEST_F(CertFilterTest, SubjectKeyIdentifierMatchesExactly) {
    CertSpec with;
    PCCERT_CONTEXT certificate = Cert(with);
    BYTE* raw = nullptr;
    DWORD size = 0;
    ASSERT_EQ(GetCertSubjectKeyID(certificate, &raw, &size), S_OK);
    const std::vector<BYTE> keyId(raw, raw + size);
    // GetCertSubjectKeyID allocates the identifier, and the caller frees it with delete[].
    delete[] raw;
    ASSERT_EQ(keyId.size(), 20u);

    std::vector<BYTE> lastDiffers = keyId;
    lastDiffers.at(19) ^= 1;
    std::vector<BYTE> longer = keyId;
    longer.push_back(0);
    struct {
        const char* name;
        std::vector<BYTE> given;
        HRESULT status;
    } cases[] = {
        {"equal", keyId, S_OK},
        {"last byte differs", lastDiffers, E_FAIL},
        {"a prefix", std::vector<BYTE>(keyId.begin(), keyId.end() - 1), E_FAIL},
        {"one byte more", longer, E_FAIL},
        {"no bytes", {}, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BYTE[]> given = ExactCopy(c.given);
        EXPECT_EQ(CheckCertSubjectKeyID(certificate, given.get(), static_cast<DWORD>(c.given.size())), c.status);
    }
    // A null pointer with a zero count is no criterion, unlike the "no bytes" case, which passes a
    // non-null block with a zero count and fails.
    EXPECT_EQ(CheckCertSubjectKeyID(certificate, nullptr, 0), S_OK);

    CertSpec without;
    without.extensions = kNoExtensions;
    std::unique_ptr<BYTE[]> given = ExactCopy(keyId);
    SetLastError(kPoison);
    // A certificate with no extensions has no identifier to compare, which gives its own status
    // rather than E_FAIL.
    EXPECT_EQ(CheckCertSubjectKeyID(Cert(without), given.get(), static_cast<DWORD>(keyId.size())),
              NPQ_E_NO_SUBJECT_KEY_ID);
}

TEST_F(CertFilterTest, TimeValidity) {
    CertSpec current;
    CertSpec expired;
    expired.expired = true;  // 2000-01-01 to 2001-01-01
    expired.serial = "0x1234";
    Cert(current);
    Cert(expired);
    const FILETIME now = Now();  // after the certificates were made: they start to be valid then
    const FILETIME in2000 = FileTimeOf(2000, 6, 1);
    const FILETIME in1999 = FileTimeOf(1999, 12, 31);

    EXPECT_EQ(CheckCertTimeValidity(Cert(current), &now), S_OK);
    EXPECT_EQ(CheckCertTimeValidity(Cert(expired), &now), E_FAIL);
    EXPECT_EQ(CheckCertTimeValidity(Cert(expired), &in2000), S_OK);
    EXPECT_EQ(CheckCertTimeValidity(Cert(expired), &in1999), E_FAIL);  // not yet valid
    // The current certificate starts to be valid only when it is made, so a time in 2000 is before
    // its start.
    EXPECT_EQ(CheckCertTimeValidity(Cert(current), &in2000), E_FAIL);
    // A null time is no criterion, so even the expired certificate passes.
    EXPECT_EQ(CheckCertTimeValidity(Cert(expired), nullptr), S_OK);
}

// A, B, C in this order; each filter below is passed by A and C and failed by B alone.
TEST_F(CertFilterTest, FilteringKeepsTheInputOrderAndAppends) {
    CertSpec a;
    a.subject = "/C=CN/O=Bank/CN=Alice";
    CertSpec c = a;
    c.subject = "/C=CN/O=Bank/CN=Carol";
    CertSpec b;
    b.subject = "/C=CN/O=Other/CN=Bert";
    // B differs from A and C in every criterion the cases below use: organization, key and
    // signature algorithm, serial, key usage and validity period.
    b.keyType = KeyType::Sm2;
    b.serial = "0x02AB";
    b.extensions = kKeyEnciphermentOnly;
    b.expired = true;
    CertSpec x;
    x.subject = "/C=CN/O=Bank/CN=Xavier";
    x.serial = "0x99";

    BYTE* rawKeyId = nullptr;
    DWORD keyIdSize = 0;
    ASSERT_EQ(GetCertSubjectKeyID(Cert(a), &rawKeyId, &keyIdSize), S_OK);  // A and C share the key
    // Owns the identifier returned by GetCertSubjectKeyID and frees it with delete[].
    std::unique_ptr<BYTE[]> keyId(rawKeyId);
    // The serial of A and C as it is held, least significant byte first. B's serial differs.
    const BYTE serial[] = {0xAB, 0x01};
    const CertificateSet input{Cert(a), Cert(b), Cert(c)};
    // X is made here so that every certificate exists before now is read.
    Cert(x);
    const FILETIME now = Now();  // after the certificates were made: they start to be valid then

    struct {
        const char* name;
        CERTIFICATE_FILTER filter;
    } cases[] = {
        {"subject", {u"o=bank", nullptr, nullptr, 0, nullptr, 0, 0, FALSE, nullptr, nullptr}},
        {"issuer", {nullptr, u"Z#O=Bank, C=CN", nullptr, 0, nullptr, 0, 0, FALSE, nullptr, nullptr}},
        {"key usage", {nullptr, nullptr, nullptr, 0, nullptr, 0, 0x80, FALSE, nullptr, nullptr}},
        {"key identifier", {nullptr, nullptr, keyId.get(), keyIdSize, nullptr, 0, 0, FALSE, nullptr, nullptr}},
        {"serial number", {nullptr, nullptr, nullptr, 0, serial, 2, 0, FALSE, nullptr, nullptr}},
        {"signature algorithm", {nullptr, nullptr, nullptr, 0, nullptr, 0, 0, FALSE, "1.2.840.113549", nullptr}},
        {"time", {nullptr, nullptr, nullptr, 0, nullptr, 0, 0, FALSE, nullptr, &now}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The output starts with a reference of its own to X. The filter appends after it and
        // never clears it.
        CertificateSet output{CertDuplicateCertificateContext(Cert(x))};
        SetLastError(kPoison);
        EXPECT_EQ(FilterCertificates(&tc.filter, output, input), S_OK);
        EXPECT_EQ(SubjectsOf(output), (std::vector<std::u16string>{u"CN=Xavier, O=Bank, C=CN",
                                                                   u"CN=Alice, O=Bank, C=CN",
                                                                   u"CN=Carol, O=Bank, C=CN"}));
        FreeCertificateSet(output);
        // FreeCertificateSet releases every reference and leaves the set empty.
        EXPECT_TRUE(output.empty());
    }

    // No filter record: everything, each a reference of its own. The input below holds the only
    // other reference to its last certificate.
    CertificateSet own{CertDuplicateCertificateContext(Cert(a)), CertDuplicateCertificateContext(Cert(b)),
                       ContextFromDer(MakeCertificate(c)).release()};
    CertificateSet all;
    // A null filter passes every certificate.
    EXPECT_EQ(FilterCertificates(nullptr, all, own), S_OK);
    // The input is released before the output is read, so Carol's subject is still readable only
    // if the output holds its own reference.
    FreeCertificateSet(own);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(SubjectOf(all[2]), u"CN=Carol, O=Bank, C=CN");
    FreeCertificateSet(all);

    // An empty input: status 0 and the output as it was.
    CertificateSet output{CertDuplicateCertificateContext(Cert(x))};
    const CertificateSet before = output;
    // This record would reject every certificate. With nothing to test, the output must come back
    // unchanged.
    const CERTIFICATE_FILTER strict{u"nomatch", nullptr, nullptr, 0, nullptr, 0, 0x80, TRUE, "1.2", &now};
    EXPECT_EQ(FilterCertificates(&strict, output, CertificateSet{}), S_OK);
    EXPECT_EQ(output, before);
    FreeCertificateSet(output);
}

TEST_F(CertFilterTest, PrivateKeyDemandOverThePersonalStore) {
    // An empty personal store: status 0, nothing added.
    CertificateSet output;
    const CERTIFICATE_FILTER demand{nullptr, nullptr, nullptr, 0, nullptr, 0, 0, TRUE, nullptr, nullptr};
    // With no certificates in the personal store, the demand finds nothing and still succeeds.
    EXPECT_EQ(FilterCertificatesfromLocalStore(&demand, output), S_OK);
    EXPECT_TRUE(output.empty());

    const WCHAR* provider = pal::kRsaSoftProviderName;
    const TestKey& key = GetTestKey(KeyType::Rsa);
    struct Entry {
        const char* subject;
        const char* serial;
        const char16_t* container;  // null: no key-provider property
        bool deleteContainer;
        bool hasKey;
    } entries[] = {
        {"/C=CN/O=Bank/CN=Keyed One", "0x11", u"key-one", false, true},
        {"/C=CN/O=Bank/CN=Deleted Key", "0x22", u"key-gone", true, false},
        {"/C=CN/O=Bank/CN=No Key", "0x33", nullptr, false, false},
        {"/C=CN/O=Bank/CN=Keyed Two", "0x44", u"key-two", false, true},
    };
    for (const Entry& e : entries) {
        CertSpec spec;
        spec.subject = e.subject;
        spec.serial = e.serial;
        const std::vector<BYTE> der = MakeCertificate(spec);
        // The key is placed in its container before the certificate is added with the key-provider
        // property that names that container.
        if (e.container) PutKeyInContainer(provider, e.container, AT_KEYEXCHANGE, key, {});
        ASSERT_TRUE(AddToMyStore(der, e.container ? provider : nullptr, e.container));
        // Deleting the container afterwards leaves a property that names a missing container, so
        // this certificate counts as having no key.
        if (e.deleteContainer) DeleteContainer(provider, e.container);
    }

    // The store's own order, which the filtered set must keep.
    CertificateSet all;
    ASSERT_EQ(ExtractCertificatesFromLocalStore(all), S_OK);
    ASSERT_EQ(all.size(), 4u);
    std::vector<std::u16string> keyed;
    for (PCCERT_CONTEXT certificate : all) {
        const std::u16string subject = SubjectOf(certificate);
        // The keyed certificates, collected in the store's order, are what the demand must return.
        if (subject.find(u"Keyed") != std::u16string::npos) keyed.push_back(subject);
    }

    SetLastError(kPoison);
    EXPECT_EQ(FilterCertificatesfromLocalStore(&demand, output), S_OK);
    EXPECT_EQ(SubjectsOf(output), keyed);
    FreeCertificateSet(output);

    // Only exactly 1 is a demand.
    CERTIFICATE_FILTER notOne = demand;
    notOne.bPrivateKeyRequired = 2;
    EXPECT_EQ(FilterCertificatesfromLocalStore(&notOne, output), S_OK);
    EXPECT_EQ(SubjectsOf(output), SubjectsOf(all));
    FreeCertificateSet(output);

    // The same through FilterCertificates on the extracted set, with a subject text as well.
    CERTIFICATE_FILTER named = demand;
    // Deleted matches the text but has no key, so only Keyed Two passes both criteria.
    named.pwszSubjectDNFilter = u"CN=Keyed Two#CN=Deleted";
    EXPECT_EQ(FilterCertificates(&named, output, all), S_OK);
    EXPECT_EQ(SubjectsOf(output), (std::vector<std::u16string>{u"CN=Keyed Two, O=Bank, C=CN"}));
    FreeCertificateSet(output);
    FreeCertificateSet(all);
    EXPECT_TRUE(all.empty());
}

TEST_F(CertFilterTest, NullStoreIsRefusedAndTheSetReleased) {
    CertSpec spec;
    CertificateSet set{CertDuplicateCertificateContext(Cert(spec))};
    SetLastError(kPoison);
    // A null store is refused with E_INVALIDARG, and the given set is emptied, its references
    // released.
    EXPECT_EQ(ExtractCertificatesFromStore(nullptr, set), E_INVALIDARG);
    EXPECT_TRUE(set.empty());
}

}  // namespace
