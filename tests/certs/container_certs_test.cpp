// Key-container certificates: records, the reading of one key's certificate and the search of
// providers' containers, with the shipped software SM2 and RSA providers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "resources/status_codes.h"
#include "certs/cert_query.h"
#include "certs/encodings.h"
#include "certs/unregistered_cert.h"
#include "tests/certs/cert_fixture.h"

using namespace certtest;

namespace {

// Tests the search for certificates held in key containers, and the records it returns. The search
// takes a provider list or every installed provider, walks the containers of each provider and
// reads the certificate of each key spec it holds. It leaves out keys without a certificate,
// certificates the current user's store already serves with that key, and certificates the filter
// refuses. Each hit becomes an UNREGISTERED_CERT_CONTEXT record in a list, and
// RemoveAllUnregisteredCertificates frees the records and empties the list. The tests turn records
// into Found values so results can be compared and printed, and they set the last error to kPoison
// before calls.
constexpr DWORD kPoison = 0xdeadbeef;
const WCHAR* const kSm2 = pal::kSm2SoftProviderName;
const WCHAR* const kRsa = pal::kRsaSoftProviderName;
// A provider whose name the search must skip; it runs the shipped SM2 module.
const WCHAR* const kMicrosoftNamed = W("Microsoft Test SM2 Provider");

// The filter that a selection over SM2 key containers uses.
const CERTIFICATE_FILTER kSelectFilter{nullptr, nullptr, nullptr, 0, nullptr, 0, 0x80, TRUE, "1.2.156.10197", nullptr};

// What a record says, in a form that compares and prints.
struct Found {
    std::u16string provider;
    std::u16string container;
    DWORD keySpec;
    std::vector<BYTE> der;
    bool operator==(const Found&) const = default;
    // The order uses provider, container and key spec and ignores der. Tests sort both found and
    // expected lists with it, so the order in which a provider returns its containers does not
    // matter.
    bool operator<(const Found& o) const {
        return std::tie(provider, container, keySpec) < std::tie(o.provider, o.container, o.keySpec);
    }
};

// gtest finds this through argument-dependent lookup and uses it in failure messages. Only the
// certificate's length is printed, not its bytes.
void PrintTo(const Found& f, std::ostream* os) {
    *os << "{" << ToU8(f.provider) << ", " << ToU8(f.container) << ", " << f.keySpec << ", " << f.der.size()
        << " bytes}";
}

// The vector copies the encoding, so it stays valid after the context is freed.
std::vector<BYTE> DerOf(PCCERT_CONTEXT certificate) {
    return std::vector<BYTE>(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded);
}

// Every field is copied into owned strings and bytes, so a Found outlives the records it came
// from.
Found Describe(const UNREGISTERED_CERT_CONTEXT& record) {
    return {record.wszProviderName, record.wszContainerName, record.dwKeySpec, DerOf(record.pCertContext)};
}

class ContainerCertsTest : public ::testing::Test {
protected:
    // Each test starts with a fresh root, holding the shipped providers and no containers or store
    // entries.
    TempPlatformRoot m_root;

    // A certificate of the given key with the given key usage, made by openssl.
    static std::vector<BYTE> MakeCert(KeyType type, int keyIndex, const std::string& cn,
                                      const char* extensions = kSignAndNonRepudiation) {
        CertSpec spec;
        spec.keyType = type;
        spec.keyIndex = keyIndex;
        spec.subject = "/C=CN/O=Bank/CN=" + cn;
        spec.extensions = extensions;
        return MakeCertificate(spec);
    }

    // Runs the search over a provider list and describes the records in list order.
    static std::vector<Found> Search(const WCHAR* list, const CERTIFICATE_FILTER* filter, HRESULT expected = S_OK) {
        // The records are described in list order, then freed, and the list is checked empty, so
        // no record outlives the call. The poisoned last error is set before the search runs.
        UnregisteredCertificateList records;
        SetLastError(kPoison);
        EXPECT_EQ(FilterUnregisteredCertificatesfromCSP(list, filter, records), expected);
        std::vector<Found> found;
        for (const UNREGISTERED_CERT_CONTEXT* record : records) found.push_back(Describe(*record));
        RemoveAllUnregisteredCertificates(records);
        EXPECT_TRUE(records.empty());
        return found;
    }

    // Searches one named provider and expects success. Unlike Search, it does not poison the last
    // error first.
    static std::vector<Found> SearchOne(const WCHAR* provider, const CERTIFICATE_FILTER* filter) {
        UnregisteredCertificateList records;
        EXPECT_EQ(FilterUnregisteredCertificatesfromSpecifiedCSP(provider, filter, records), S_OK);
        std::vector<Found> found;
        for (const UNREGISTERED_CERT_CONTEXT* record : records) found.push_back(Describe(*record));
        RemoveAllUnregisteredCertificates(records);
        return found;
    }
};

// The signature key is put in first, yet the unfiltered result lists the exchange key first. The
// expected vector keeps that order.
TEST_F(ContainerCertsTest, BothKeysOfAContainerExchangeFirst) {
    // The exchange key's certificate is for encryption only, the signature key's for signing.
    const std::vector<BYTE> exchange = MakeCert(KeyType::Sm2, 0, "Exchange", kKeyEnciphermentOnly);
    const std::vector<BYTE> signature = MakeCert(KeyType::Sm2, 1, "Signature");
    PutKeyInContainer(kSm2, u"both", AT_SIGNATURE, GetTestKey(KeyType::Sm2, 1), signature);
    PutKeyInContainer(kSm2, u"both", AT_KEYEXCHANGE, GetTestKey(KeyType::Sm2, 0), exchange);

    EXPECT_EQ(SearchOne(kSm2, nullptr), (std::vector<Found>{{kSm2, u"both", AT_KEYEXCHANGE, exchange},
                                                            {kSm2, u"both", AT_SIGNATURE, signature}}));
    // The selection's filter drops the encryption-only certificate.
    EXPECT_EQ(Search(kSm2, &kSelectFilter), (std::vector<Found>{{kSm2, u"both", AT_SIGNATURE, signature}}));
}

TEST_F(ContainerCertsTest, EveryContainerIsSearchedWhateverItHolds) {
    // Made and named in the same order, so that the certificate holders grow in length whether the
    // provider lists its containers by name or by creation.
    struct {
        std::u16string container;
        DWORD keySpec;
        bool withCertificate;
    } containers[] = {
        {u"a123", AT_SIGNATURE, true},
        {u"b-no-cert", AT_SIGNATURE, false},  // the search goes on after it
        {u"c123456789", AT_KEYEXCHANGE, true},
        {u"d" + std::u16string(29, u'9'), AT_SIGNATURE, true},
        {u"e-容器名", AT_SIGNATURE, true},  // UTF-8 of more bytes than characters
        {u"f-no-cert", AT_KEYEXCHANGE, false},
    };
    std::vector<Found> expected;
    int index = 0;
    // The key index follows the container's position, so each container holds a distinct key.
    // Entries without a certificate pass an empty der, which PutKeyInContainer stores as a key
    // only, and they never enter expected.
    for (const auto& c : containers) {
        std::vector<BYTE> der;
        if (c.withCertificate) {
            der = MakeCert(KeyType::Sm2, index, "Holder " + std::to_string(index));
            expected.push_back({kSm2, c.container, c.keySpec, der});
        }
        PutKeyInContainer(kSm2, c.container, c.keySpec, GetTestKey(KeyType::Sm2, index), der);
        ++index;
    }

    // Both sides are sorted because the test does not fix the order in which the provider returns
    // its containers.
    std::vector<Found> found = SearchOne(kSm2, nullptr);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    // A key without a certificate, and a key spec the container does not hold.
    UNREGISTERED_CERT_CONTEXT* record = nullptr;
    // Each failure leaves the record null and gives a separate code. NTE_NOT_FOUND means a key
    // without a certificate, NTE_NO_KEY means a key spec the container lacks, and NTE_BAD_KEYSET
    // means a container that does not exist.
    SetLastError(kPoison);
    EXPECT_EQ(GetUnregisteredCertfromContainer(kSm2, u"b-no-cert", AT_SIGNATURE, &record),
              NTE_NOT_FOUND);
    EXPECT_EQ(record, nullptr);
    SetLastError(kPoison);
    EXPECT_EQ(GetUnregisteredCertfromContainer(kSm2, u"a123", AT_KEYEXCHANGE, &record), NTE_NO_KEY);
    EXPECT_EQ(record, nullptr);
    SetLastError(kPoison);
    EXPECT_EQ(GetUnregisteredCertfromContainer(kSm2, u"no-such-container", AT_SIGNATURE, &record), NTE_BAD_KEYSET);
    EXPECT_EQ(record, nullptr);

    // The same container read directly gives the same record.
    ASSERT_EQ(GetUnregisteredCertfromContainer(kSm2, u"e-容器名", AT_SIGNATURE, &record), S_OK);
    ASSERT_NE(record, nullptr);
    // After the sort, the last entry is the e-容器名 one, because the containers ordered by name run
    // a123, c123456789, d999…, e-容器名.
    EXPECT_EQ(Describe(*record), expected.back());
    CertFreeUnregisteredCertContext(record);
}

// The store entry that carries a key-provider property pointing at the registered container hides
// that container's certificate. The unregistered container's certificate is also in MY, but
// without that property, so it is still found.
TEST_F(ContainerCertsTest, CertificateTheStoreServesIsLeftOut) {
    const std::vector<BYTE> registered = MakeCert(KeyType::Sm2, 0, "Registered");
    const std::vector<BYTE> inMyWithoutKey = MakeCert(KeyType::Sm2, 1, "In MY without key");
    PutKeyInContainer(kSm2, u"registered", AT_SIGNATURE, GetTestKey(KeyType::Sm2, 0), registered);
    PutKeyInContainer(kSm2, u"unregistered", AT_SIGNATURE, GetTestKey(KeyType::Sm2, 1), inMyWithoutKey);
    ASSERT_TRUE(AddToMyStore(registered, kSm2, u"registered", AT_SIGNATURE));
    ASSERT_TRUE(AddToMyStore(inMyWithoutKey));  // no key-provider property: the store cannot reach the key

    UNREGISTERED_CERT_CONTEXT* record = nullptr;
    SetLastError(kPoison);
    // Reading the served container directly gives NPQ_E_PRIVATE_KEY_ACQUIRABLE and no record.
    EXPECT_EQ(GetUnregisteredCertfromContainer(kSm2, u"registered", AT_SIGNATURE, &record),
              NPQ_E_PRIVATE_KEY_ACQUIRABLE);
    EXPECT_EQ(record, nullptr);

    EXPECT_EQ(SearchOne(kSm2, nullptr),
              (std::vector<Found>{{kSm2, u"unregistered", AT_SIGNATURE, inMyWithoutKey}}));
}

// Registers a third provider that runs the SM2 module under a name the search skips, and gives
// each provider one container with one certificate. It then checks how provider lists are parsed:
// two bars separate names, an empty element stops the search, and providers that are not installed
// are passed over.
TEST_F(ContainerCertsTest, ProviderListOrderAndSkips) {
    ASSERT_EQ(pal::RegisterCryptProvider(kMicrosoftNamed, PROV_RSA_FULL,
                                         std::string(NPQ_TEST_PROVIDER_DIR) + "/" + pal::kSm2SoftModuleFile),
              ERROR_SUCCESS);
    const std::vector<BYTE> sm2 = MakeCert(KeyType::Sm2, 0, "SM2 holder");
    const std::vector<BYTE> rsa = MakeCert(KeyType::Rsa, 0, "RSA holder");
    const std::vector<BYTE> skipped = MakeCert(KeyType::Sm2, 1, "Skipped holder");
    PutKeyInContainer(kSm2, u"s", AT_SIGNATURE, GetTestKey(KeyType::Sm2, 0), sm2);
    PutKeyInContainer(kRsa, u"r", AT_SIGNATURE, GetTestKey(KeyType::Rsa, 0), rsa);
    PutKeyInContainer(kMicrosoftNamed, u"m", AT_SIGNATURE, GetTestKey(KeyType::Sm2, 1), skipped);

    const Found s{kSm2, u"s", AT_SIGNATURE, sm2};
    const Found r{kRsa, u"r", AT_SIGNATURE, rsa};
    const Found m{kMicrosoftNamed, u"m", AT_SIGNATURE, skipped};
    // Searched alone, the provider with the skipped name does hold a certificate.
    ASSERT_EQ(SearchOne(kMicrosoftNamed, nullptr), std::vector<Found>{m});

    const std::u16string S(kSm2), R(kRsa), M(kMicrosoftNamed);
    struct {
        std::u16string list;
        std::vector<Found> found;
    } cases[] = {
        {R + u"||" + S, {r, s}},
        {S + u"||" + R, {s, r}},
        {S + u"||||" + R, {s}},  // an empty element ends the list
        {u"||" + S, {}},
        {S + u"||", {s}},
        {u"Not Installed||" + S, {s}},
        {M + u"||" + S, {s}},
        {M, {}},
        {u"microsoft is case-sensitive||" + S, {s}},
        {S + u"|" + R, {}},  // a single bar belongs to the name
        {S + u" ||" + R, {r}},  // nothing is trimmed
        {u"", {}},
    };
    // The expected vectors stay unsorted because Search keeps the records in the order the
    // providers appear in the list. For example, R||S gives r before s.
    for (const auto& c : cases) {
        SCOPED_TRACE(ToU8(c.list));
        EXPECT_EQ(Search(c.list.c_str(), nullptr), c.found);
    }

    // No list: every installed provider except the one named Microsoft.
    std::vector<Found> all = Search(nullptr, nullptr);
    // Sorted because the order of installed providers is not fixed by the test.
    std::sort(all.begin(), all.end());
    std::vector<Found> expected{r, s};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

// Null and empty names give E_INVALIDARG, and a name that is not installed gives
// NTE_KEYSET_NOT_DEF. None of these adds a record.
TEST_F(ContainerCertsTest, ProviderThatCannotBeSearched) {
    UnregisteredCertificateList records;
    for (const WCHAR* name : {static_cast<const WCHAR*>(nullptr), W("")}) {
        SetLastError(kPoison);
        EXPECT_EQ(FilterUnregisteredCertificatesfromSpecifiedCSP(name, nullptr, records), E_INVALIDARG);
    }
    SetLastError(kPoison);
    EXPECT_EQ(FilterUnregisteredCertificatesfromSpecifiedCSP(W("Not Installed"), nullptr, records),
              NTE_KEYSET_NOT_DEF);
    EXPECT_TRUE(records.empty());
    // A provider without any container adds nothing.
    EXPECT_EQ(FilterUnregisteredCertificatesfromSpecifiedCSP(kRsa, nullptr, records), S_OK);
    EXPECT_TRUE(records.empty());
}

// Applies the check to contexts made straight from bytes. Each filter copies the selection filter
// and changes one field, so a failure points to that field.
TEST_F(ContainerCertsTest, FilterChecksOfAContainerCertificate) {
    const std::vector<BYTE> sm2Der = MakeCert(KeyType::Sm2, 0, "Alice");
    const std::vector<BYTE> rsaDer = MakeCert(KeyType::Rsa, 0, "Alice");
    const std::vector<BYTE> encryptDer = MakeCert(KeyType::Sm2, 0, "Alice", kKeyEnciphermentOnly);
    CertPtr sm2 = ContextFromDer(sm2Der);
    CertPtr rsa = ContextFromDer(rsaDer);
    CertPtr encrypt = ContextFromDer(encryptDer);
    // These two bytes differ from the default serial 0x01AB, which the record holds as AB 01. The
    // same two bytes, used as a key identifier, cannot equal the 20-byte hash identifier the
    // default extensions produce.
    const BYTE wrongSerial[] = {0xAB, 0x02};
    // The default certificate is valid for 365 days from when openssl makes it, so this moment
    // falls inside its validity.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);

    CERTIFICATE_FILTER subject = kSelectFilter;
    // The filter holds two names joined by '#'. The first names another subject, yet the case
    // expects S_OK, so a single matching element is enough.
    subject.pwszSubjectDNFilter = u"cn=bob#CN=Alice, O=Bank";
    CERTIFICATE_FILTER otherSubject = kSelectFilter;
    otherSubject.pwszSubjectDNFilter = u"CN=Bob";
    CERTIFICATE_FILTER serial = kSelectFilter;
    serial.pbSerialNumber = wrongSerial;
    serial.cbSerialNumber = sizeof(wrongSerial);
    CERTIFICATE_FILTER keyId = kSelectFilter;
    keyId.pbSubjectKeyID = wrongSerial;
    keyId.cbSubjectKeyID = sizeof(wrongSerial);
    CERTIFICATE_FILTER current = kSelectFilter;
    current.pftValidityTime = &now;
    struct {
        const char* name;
        const CERTIFICATE_FILTER* filter;
        PCCERT_CONTEXT certificate;
        HRESULT status;
    } cases[] = {
        {"no filter", nullptr, encrypt.get(), S_OK},
        // The private-key demand is not consulted: these certificates have no key anywhere.
        {"selection filter", &kSelectFilter, sm2.get(), S_OK},
        {"RSA signed", &kSelectFilter, rsa.get(), E_FAIL},
        {"encryption only", &kSelectFilter, encrypt.get(), E_FAIL},  // not 0xA0072021
        {"subject", &subject, sm2.get(), S_OK},
        {"other subject", &otherSubject, sm2.get(), E_FAIL},
        {"serial", &serial, sm2.get(), E_FAIL},
        {"key identifier", &keyId, sm2.get(), E_FAIL},
        {"valid now", &current, sm2.get(), S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(kPoison);
        EXPECT_EQ(CheckUnregisteredCertficate(c.filter, c.certificate), c.status);
    }
}

// Record creation refuses a null certificate, a null or empty name, and a name of 260 characters.
// The 259-character names below are accepted and kept whole.
TEST_F(ContainerCertsTest, RecordsAreMadeCopiedAndReleased) {
    CertPtr certificate = ContextFromDer(MakeCert(KeyType::Sm2, 0, "Record"));
    const std::vector<BYTE> der = DerOf(certificate.get());
    const std::u16string longest(259, u'n');
    const std::u16string tooLong(260, u'n');

    struct {
        const char* name;
        const WCHAR* container;
        PCCERT_CONTEXT certificate;
        const WCHAR* provider;
    } refused[] = {
        {"null certificate", u"c", nullptr, kSm2},
        {"null provider", u"c", certificate.get(), nullptr},
        {"empty provider", u"c", certificate.get(), u""},
        {"null container", nullptr, certificate.get(), kSm2},
        {"empty container", u"", certificate.get(), kSm2},
        {"provider of 260", u"c", certificate.get(), tooLong.c_str()},
        {"container of 260", tooLong.c_str(), certificate.get(), kSm2},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        UNREGISTERED_CERT_CONTEXT* record = nullptr;
        SetLastError(kPoison);
        EXPECT_EQ(CertCreateUnregisteredCertContext(c.container, c.certificate, c.provider, AT_SIGNATURE, &record),
                  E_INVALIDARG);
        EXPECT_EQ(record, nullptr);
    }
    // The same names reading a container: refused before anything is opened or copied.
    UNREGISTERED_CERT_CONTEXT* record = nullptr;
    // Reading a container with an empty provider or a null container fails the same way and leaves
    // the record null.
    SetLastError(kPoison);
    EXPECT_EQ(GetUnregisteredCertfromContainer(u"", u"c", AT_SIGNATURE, &record), E_INVALIDARG);
    EXPECT_EQ(GetUnregisteredCertfromContainer(kSm2, nullptr, AT_SIGNATURE, &record), E_INVALIDARG);
    EXPECT_EQ(record, nullptr);

    // Names of 259 characters fit whole.
    UNREGISTERED_CERT_CONTEXT* source = nullptr;
    ASSERT_EQ(CertCreateUnregisteredCertContext(longest.c_str(), certificate.get(), longest.c_str(), AT_SIGNATURE,
                                                &source),
              S_OK);
    EXPECT_EQ(Describe(*source), (Found{longest, longest, AT_SIGNATURE, der}));
    CertFreeUnregisteredCertContext(source);

    // A copy equal in all four fields that outlives its source and the certificate it came from.
    source = nullptr;
    ASSERT_EQ(CertCreateUnregisteredCertContext(u"container", certificate.get(), kSm2, AT_KEYEXCHANGE, &source), S_OK);
    // Drops the test's own reference. The record and its copy still read the certificate below, so
    // the record holds a reference of its own.
    certificate.reset();
    UNREGISTERED_CERT_CONTEXT* copy = nullptr;
    ASSERT_EQ(CertDuplicateUnregisteredCertContext(source, &copy), S_OK);
    ASSERT_NE(copy, source);
    EXPECT_EQ(Describe(*copy), Describe(*source));
    EXPECT_EQ(copy->pCertContext, source->pCertContext);  // one certificate, two references
    CertFreeUnregisteredCertContext(source);
    EXPECT_EQ(Describe(*copy), (Found{kSm2, u"container", AT_KEYEXCHANGE, der}));
    LPWSTR cn = nullptr;
    // GetCertCN allocates the name, which is freed with delete[] below. Reading it through the
    // copy after the source is freed shows that the shared certificate is still alive.
    ASSERT_EQ(GetCertCN(copy->pCertContext, &cn, nullptr), S_OK);
    EXPECT_EQ(std::u16string(cn), u"Record");
    delete[] cn;

    // Invalid sources.
    UNREGISTERED_CERT_CONTEXT broken = *copy;
    broken.wszContainerName[0] = 0;
    UNREGISTERED_CERT_CONTEXT noCertificate = *copy;
    noCertificate.pCertContext = nullptr;
    for (const UNREGISTERED_CERT_CONTEXT* invalid : {static_cast<const UNREGISTERED_CERT_CONTEXT*>(nullptr),
                                                     static_cast<const UNREGISTERED_CERT_CONTEXT*>(&broken),
                                                     static_cast<const UNREGISTERED_CERT_CONTEXT*>(&noCertificate)}) {
        UNREGISTERED_CERT_CONTEXT* out = nullptr;
        SetLastError(kPoison);
        EXPECT_EQ(CertDuplicateUnregisteredCertContext(invalid, &out), E_INVALIDARG);
        EXPECT_EQ(out, nullptr);
    }

    // The list takes over the copy, and RemoveAllUnregisteredCertificates frees it and empties the
    // list.
    UnregisteredCertificateList list{copy};
    RemoveAllUnregisteredCertificates(list);
    EXPECT_TRUE(list.empty());
    CertFreeUnregisteredCertContext(nullptr);  // ignored
}

// GetAllCSPName joins every installed provider into one allocated string, which SplitStrings
// breaks up. The fresh root holds exactly the three shipped providers, and registering the extra
// one makes four.
TEST_F(ContainerCertsTest, AllProviderNames) {
    auto names = [] {
        LPWSTR all = nullptr;
        SetLastError(kPoison);
        EXPECT_EQ(GetAllCSPName(&all), S_OK);
        std::unique_ptr<WCHAR[]> owner(all);
        return all ? std::u16string(all) : std::u16string(u"(null)");
    };
    const std::u16string shipped = names();
    WideStringList shippedSplit;
    SplitStrings(shipped.c_str(), shippedSplit);
    EXPECT_EQ(std::set<std::u16string>(shippedSplit.begin(), shippedSplit.end()),
              (std::set<std::u16string>{kRsa, kSm2, pal::kTokenProviderName}))
        << ToU8(shipped);
    EXPECT_EQ(shippedSplit.size(), 3u);

    ASSERT_EQ(pal::RegisterCryptProvider(kMicrosoftNamed, PROV_RSA_FULL,
                                         std::string(NPQ_TEST_PROVIDER_DIR) + "/" + pal::kSm2SoftModuleFile),
              ERROR_SUCCESS);
    const std::u16string more = names();
    WideStringList split;
    SplitStrings(more.c_str(), split);
    EXPECT_EQ(std::set<std::u16string>(split.begin(), split.end()),
              (std::set<std::u16string>{kRsa, kSm2, pal::kTokenProviderName, kMicrosoftNamed}));
    EXPECT_EQ(split.size(), 4u);
    // The joined string grows by the new name plus the two characters of one separator. The
    // 27-character name adds 29.
    EXPECT_EQ(more.size(), shipped.size() + 2 + std::u16string(kMicrosoftNamed).size());
}

}  // namespace
