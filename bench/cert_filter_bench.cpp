// The certificate filter over a personal store of 10,000 certificates, beside OpenSSL decoding the
// same certificates and printing their subjects. Both report items per second, one item being one
// certificate, and peak_KiB: how far one pass raises the resident set above where it started
// (after freed heap is handed back, so memory left over from earlier passes does not hide it).
//
// The store is made once per process, and only when one of these benchmarks runs, so that a smoke
// run of the other benchmarks does not pay for it. Its contents are deterministic apart from the
// keys: serials, names and extensions come from a fixed seed, and which certificates pass the
// filter follows from their index alone.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <malloc.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "certs/cert_filter.h"
#include "pal/wincrypt_cert.h"
#include "pal/wincrypt_prov.h"

namespace {

constexpr int kCertificates = 10000;

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

KeyPtr NewRsaKey(std::size_t bits) { return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits)); }
KeyPtr NewP256Key() { return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// A "VmRSS:"-style field of /proc/self/status in KiB, or -1.
long StatusKiB(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0) value = std::strtol(line + length, nullptr, 10);
    std::fclose(status);
    return value;
}

// The peak resident set of one call of pass above the resident set before it, in KiB; -1 where
// the kernel does not let the peak be reset (writing 5 to clear_refs, Linux 4.0 on).
template <typename Pass>
long PeakGrowthKiB(Pass pass) {
    malloc_trim(0);
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    const bool reset = clear && std::fputs("5", clear) >= 0;
    if (clear && std::fclose(clear) != 0) return -1;
    if (!reset) return -1;
    const long before = StatusKiB("VmRSS:");
    pass();
    const long peak = StatusKiB("VmHWM:");
    return before < 0 || peak < 0 ? -1 : peak - before;
}

// What makes certificate i pass or fail the filter of SelectCertificate.
enum class Flaw { kNone, kEcdsaSigned, kKeyEnciphermentOnly, kNoKeyUsage };

Flaw FlawOf(int i) {
    if (i % 10 == 9) return Flaw::kEcdsaSigned;          // signature OID outside 1.2.840.113549
    if (i % 8 == 3) return Flaw::kKeyEnciphermentOnly;  // no digitalSignature bit
    if (i % 50 == 7) return Flaw::kNoKeyUsage;
    return Flaw::kNone;
}

constexpr std::array<const char*, 4> kUnits = {"Retail Banking", "Corporate Banking", "Treasury", "Card Services"};
// The subject filter below admits the first and third units.
bool UnitMatches(int i) { return i % 4 == 0 || i % 4 == 2; }

// A realistic DN: C, O, OU, CN in that order; every third common name is Chinese.
void AddName(X509_NAME* name, const std::string& organization, const std::string& unit, const std::string& common) {
    const auto add = [name](const char* field, const std::string& value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   -1, -1, 0);
    };
    add("C", "CN");
    add("O", organization);
    add("OU", unit);
    add("CN", common);
}

std::string CommonName(int i) {
    char text[64];
    if (i % 3 == 0) {
        // "Zhang Wei" in Chinese, then the customer number.
        std::snprintf(text, sizeof text, "\xE5\xBC\xA0\xE4\xBC\x9F %06d", i);
    } else {
        std::snprintf(text, sizeof text, "Customer %06d", i);
    }
    return text;
}

bool AddExtension(X509* cert, int nid, void* value, int critical) {
    return X509_add1_ext_i2d(cert, nid, value, critical, X509V3_ADD_DEFAULT) == 1;
}

// One DER certificate: a 16-byte positive serial, keyUsage (critical) and subjectKeyIdentifier.
std::vector<BYTE> MakeCertificate(int i, std::mt19937_64& rng, EVP_PKEY* subjectKey, EVP_PKEY* issuerKey,
                                  const std::string& issuerCn) {
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);

    std::array<unsigned char, 16> serial{};
    for (auto& b : serial) b = static_cast<unsigned char>(rng());
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x10);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial.data(), serial.size(), nullptr), BN_free);
    BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()));

    AddName(X509_get_issuer_name(cert.get()), "Tolmera Bank", "Certificate Services", issuerCn);
    AddName(X509_get_subject_name(cert.get()), "Tolmera Bank", kUnits[i % kUnits.size()], CommonName(i));
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), 1704067200 + i);         // 2024-01-01
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), 1704067200 + 94608000);  // three years on
    X509_set_pubkey(cert.get(), subjectKey);

    bool ok = true;
    if (FlawOf(i) != Flaw::kNoKeyUsage) {
        std::unique_ptr<ASN1_BIT_STRING, decltype(&ASN1_BIT_STRING_free)> usage(ASN1_BIT_STRING_new(),
                                                                                ASN1_BIT_STRING_free);
        if (FlawOf(i) == Flaw::kKeyEnciphermentOnly) {
            ASN1_BIT_STRING_set_bit(usage.get(), 2, 1);
        } else {
            ASN1_BIT_STRING_set_bit(usage.get(), 0, 1);  // digitalSignature
            ASN1_BIT_STRING_set_bit(usage.get(), 1, 1);  // nonRepudiation
        }
        ok = AddExtension(cert.get(), NID_key_usage, usage.get(), 1);
    }
    std::array<unsigned char, 20> keyId{};
    for (auto& b : keyId) b = static_cast<unsigned char>(rng());
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> ski(ASN1_OCTET_STRING_new(),
                                                                              ASN1_OCTET_STRING_free);
    ASN1_OCTET_STRING_set(ski.get(), keyId.data(), keyId.size());
    ok = ok && AddExtension(cert.get(), NID_subject_key_identifier, ski.get(), 0);
    if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) return {};

    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    if (length <= 0) return {};
    std::vector<BYTE> out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// The temporary platform root with its "MY" store, and the same certificates in memory.
class StoreFixture {
public:
    StoreFixture() {
        char pattern[] = "/dev/shm/npq-filter-bench-XXXXXX";
        if (!mkdtemp(pattern)) {
            m_error = "mkdtemp failed";
            return;
        }
        m_root = pattern;
        Enter();
        const auto start = std::chrono::steady_clock::now();
        if (!MakeCertificates()) return;
        const auto made = std::chrono::steady_clock::now();
        if (!FillStore()) return;
        const auto filled = std::chrono::steady_clock::now();
        m_makeSeconds = std::chrono::duration<double>(made - start).count();
        m_addSeconds = std::chrono::duration<double>(filled - made).count();
    }
    ~StoreFixture() {
        unsetenv("NPQ_PLATFORM_ROOT");
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    StoreFixture(const StoreFixture&) = delete;
    StoreFixture& operator=(const StoreFixture&) = delete;

    // The registry reads the variable at every call; another benchmark may have changed it.
    void Enter() const { setenv("NPQ_PLATFORM_ROOT", m_root.c_str(), 1); }
    void Leave() const { unsetenv("NPQ_PLATFORM_ROOT"); }

    const std::string& Error() const { return m_error; }
    const std::vector<std::vector<BYTE>>& Certificates() const { return m_der; }
    EVP_PKEY* SubjectKey() const { return m_subjectKey.get(); }
    std::size_t ExpectedPasses(bool withNames) const {
        std::size_t passes = 0;
        for (int i = 0; i < kCertificates; ++i)
            if (FlawOf(i) == Flaw::kNone && (!withNames || UnitMatches(i))) ++passes;
        return passes;
    }
    double MakeSeconds() const { return m_makeSeconds; }
    double AddSeconds() const { return m_addSeconds; }

private:
    bool MakeCertificates() {
        // An RSA-1024 issuer: the signature OID is sha256WithRSAEncryption, as with a real bank CA,
        // while 9,000 signatures cost a second or two instead of RSA-2048's ten or more. The
        // subjects share one key; the certificates differ in everything else.
        KeyPtr rsaIssuer = NewRsaKey(1024);
        KeyPtr ecIssuer = NewP256Key();
        m_subjectKey = NewRsaKey(2048);
        EVP_PKEY* subjectKey = m_subjectKey.get();
        if (!rsaIssuer || !ecIssuer || !subjectKey) return Fail("key generation failed");
        std::mt19937_64 rng(20240101);
        m_der.reserve(kCertificates);
        for (int i = 0; i < kCertificates; ++i) {
            const bool ec = FlawOf(i) == Flaw::kEcdsaSigned;
            m_der.push_back(MakeCertificate(i, rng, subjectKey, ec ? ecIssuer.get() : rsaIssuer.get(),
                                            ec ? "Tolmera Bank Customer CA EC" : "Tolmera Bank Customer CA"));
            if (m_der.back().empty()) return Fail("certificate construction failed");
        }
        return true;
    }

    bool FillStore() {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                         CERT_SYSTEM_STORE_CURRENT_USER, W("MY"));
        if (!store) return Fail("CertOpenStore failed");
        bool ok = true;
        for (const auto& der : m_der)
            ok = ok && CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr);
        CertCloseStore(store, 0);
        return ok || Fail("CertAddEncodedCertificateToStore failed");
    }

    bool Fail(const char* what) {
        m_error = what;
        return false;
    }

    std::string m_root;
    std::string m_error;
    KeyPtr m_subjectKey;
    std::vector<std::vector<BYTE>> m_der;
    double m_makeSeconds = 0;
    double m_addSeconds = 0;
};

const StoreFixture& Fixture() {
    static const StoreFixture fixture;
    return fixture;
}

// Arg 0: empty subject and issuer texts, so no name is formatted; arg 1: one subject element of
// two and an issuer element, so both names of every certificate are formatted and searched.
void BM_FilterCertificatesfromLocalStore(benchmark::State& state) {
    const StoreFixture& fixture = Fixture();
    if (!fixture.Error().empty()) {
        state.SkipWithError(fixture.Error().c_str());
        return;
    }
    fixture.Enter();
    const bool withNames = state.range(0) != 0;
    CERTIFICATE_FILTER filter{};
    filter.pwszSubjectDNFilter = withNames ? W("ou=retail banking#OU=Treasury") : W("");
    filter.pwszIssuerDNFilter = withNames ? W("O=Tolmera Bank, C=CN") : W("");
    filter.dwKeyUsage = 0x80;
    filter.bPrivateKeyRequired = 0;  // the providers are not what is measured
    filter.pszSignatureAlgOID = "1.2.840.113549";
    const std::size_t expected = fixture.ExpectedPasses(withNames);
    const auto pass = [&filter, expected] {
        CertificateSet passed;
        const HRESULT hr = FilterCertificatesfromLocalStore(&filter, passed);
        const std::size_t count = passed.size();
        FreeCertificateSet(passed);
        return SUCCEEDED(hr) && count == expected;
    };

    const long peak = PeakGrowthKiB(pass);
    for (auto _ : state) {
        if (!pass()) {
            state.SkipWithError("the filter did not keep the expected certificates");
            break;
        }
    }
    fixture.Leave();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCertificates);
    state.counters["passed"] = static_cast<double>(expected);
    state.counters["peak_KiB"] = static_cast<double>(peak);
    state.counters["setup_make_s"] = fixture.MakeSeconds();
    state.counters["setup_add_s"] = fixture.AddSeconds();
}
BENCHMARK(BM_FilterCertificatesfromLocalStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same certificates in a "MY" store of a platform root of their own where the shipped RSA
// provider holds their (shared) key in one container. The first kKeyless certificates that pass
// the other criteria carry no key-provider property; every other certificate carries one.
constexpr int kKeyless = 1000;

class KeyedStoreFixture {
public:
    explicit KeyedStoreFixture(const StoreFixture& base) {
        if (!base.Error().empty()) {
            m_error = base.Error();
            return;
        }
        char pattern[] = "/dev/shm/npq-filter-bench-keys-XXXXXX";
        if (!mkdtemp(pattern)) {
            m_error = "mkdtemp failed";
            return;
        }
        m_root = pattern;
        Enter();
        if (pal::RegisterShippedProviders(NPQ_BENCH_PROVIDER_DIR) != ERROR_SUCCESS) {
            m_error = "the shipped providers could not be registered";
            return;
        }
        if (!ImportKey(base.SubjectKey()) || !FillStore(base)) return;
        Leave();
    }
    ~KeyedStoreFixture() {
        unsetenv("NPQ_PLATFORM_ROOT");
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    KeyedStoreFixture(const KeyedStoreFixture&) = delete;
    KeyedStoreFixture& operator=(const KeyedStoreFixture&) = delete;

    void Enter() const { setenv("NPQ_PLATFORM_ROOT", m_root.c_str(), 1); }
    void Leave() const { unsetenv("NPQ_PLATFORM_ROOT"); }
    const std::string& Error() const { return m_error; }
    // Certificate i becomes valid i seconds after 2024-01-01: at the moment the last key-less one
    // does, only the certificates before it are valid.
    FILETIME LastKeylessValidFrom() const {
        const std::uint64_t seconds = 1704067200ull + static_cast<std::uint64_t>(m_lastKeyless) + 11644473600ull;
        const std::uint64_t ticks = seconds * 10000000ull;
        return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    }

private:
    static constexpr const WCHAR* kContainer = W("filter-bench");

    bool ImportKey(EVP_PKEY* key) {
        std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key),
                                                                                     PKCS8_PRIV_KEY_INFO_free);
        const int size = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr) : 0;
        if (size <= 0) return Fail("PKCS#8 encoding failed");
        // NPQ_KEY_BLOB_HEADER, then the DER.
        std::vector<BYTE> blob(12 + static_cast<std::size_t>(size));
        blob[0] = static_cast<BYTE>(NPQ_PKCS8_PRIVATEKEYBLOB_TYPE);
        blob[1] = 1;
        const DWORD keySpec = AT_KEYEXCHANGE;
        const DWORD length = static_cast<DWORD>(size);
        std::memcpy(blob.data() + 4, &keySpec, 4);
        std::memcpy(blob.data() + 8, &length, 4);
        unsigned char* p = blob.data() + 12;
        i2d_PKCS8_PRIV_KEY_INFO(info.get(), &p);
        HCRYPTPROV prov = 0;
        if (!CryptAcquireContextW(&prov, kContainer, pal::kRsaSoftProviderName, PROV_RSA_FULL, CRYPT_NEWKEYSET))
            return Fail("CryptAcquireContextW failed");
        HCRYPTKEY imported = 0;
        const bool ok = CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &imported);
        if (ok) CryptDestroyKey(imported);
        CryptReleaseContext(prov, 0);
        return ok || Fail("CryptImportKey failed");
    }

    bool FillStore(const StoreFixture& base) {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                         CERT_SYSTEM_STORE_CURRENT_USER, W("MY"));
        if (!store) return Fail("CertOpenStore failed");
        std::u16string container(kContainer), provider(pal::kRsaSoftProviderName);
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = container.data();
        info.pwszProvName = provider.data();
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_KEYEXCHANGE;
        int keyless = 0;
        bool ok = true;
        for (int i = 0; i < kCertificates && ok; ++i) {
            const auto& der = base.Certificates()[static_cast<std::size_t>(i)];
            PCCERT_CONTEXT added = nullptr;
            ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                  CERT_STORE_ADD_NEW, &added);
            if (!ok) break;
            const bool candidate = FlawOf(i) == Flaw::kNone;
            const bool withoutKey = candidate && keyless < kKeyless;
            if (withoutKey && ++keyless == kKeyless) m_lastKeyless = i;
            if (!withoutKey) ok = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
            CertFreeCertificateContext(added);
        }
        CertCloseStore(store, 0);
        if (ok && keyless != kKeyless) return Fail("too few candidates for the key-less certificates");
        return ok || Fail("filling the store failed");
    }

    bool Fail(const char* what) {
        m_error = what;
        return false;
    }

    std::string m_root;
    std::string m_error;
    int m_lastKeyless = 0;
};

const KeyedStoreFixture& KeyedFixture() {
    static const KeyedStoreFixture fixture(Fixture());
    return fixture;
}

// The filter of SelectCertificate over the personal store, private key demanded. A validity time
// admits only the certificates up to the last key-less one, so the kKeyless certificates without
// a key are the ones whose key is sought: what a certificate without a key costs. (With every
// candidate admitted, the shipped provider's opening of each other key would be measured too.)
void BM_FilterCertificatesfromLocalStore_PrivateKey(benchmark::State& state) {
    const KeyedStoreFixture& fixture = KeyedFixture();
    if (!fixture.Error().empty()) {
        state.SkipWithError(fixture.Error().c_str());
        return;
    }
    fixture.Enter();
    const FILETIME validAt = fixture.LastKeylessValidFrom();
    CERTIFICATE_FILTER filter{};
    filter.pwszSubjectDNFilter = W("");
    filter.pwszIssuerDNFilter = W("");
    filter.dwKeyUsage = 0x80;
    filter.bPrivateKeyRequired = 1;
    filter.pszSignatureAlgOID = "1.2.840.113549";
    filter.pftValidityTime = &validAt;
    const std::size_t expected = 0;
    for (auto _ : state) {
        CertificateSet passed;
        const HRESULT hr = FilterCertificatesfromLocalStore(&filter, passed);
        const std::size_t count = passed.size();
        FreeCertificateSet(passed);
        if (FAILED(hr) || count != expected) {
            state.SkipWithError("the filter did not keep the expected certificates");
            break;
        }
    }
    fixture.Leave();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCertificates);
    state.counters["keyless"] = kKeyless;
}
BENCHMARK(BM_FilterCertificatesfromLocalStore_PrivateKey)->Unit(benchmark::kMillisecond);

// OpenSSL's best case: the DER already in memory, one memory BIO emptied for each subject.
void BM_OpenSSL_ParseAndPrintSubjects(benchmark::State& state) {
    const StoreFixture& fixture = Fixture();
    if (!fixture.Error().empty()) {
        state.SkipWithError(fixture.Error().c_str());
        return;
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    const auto pass = [&fixture, &out] {
        for (const auto& der : fixture.Certificates()) {
            const unsigned char* p = der.data();
            X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
            if (!cert) return false;
            X509_NAME_print_ex(out.get(), X509_get_subject_name(cert.get()), 0, XN_FLAG_RFC2253);
            char* text = nullptr;
            benchmark::DoNotOptimize(BIO_get_mem_data(out.get(), &text));
            BIO_reset(out.get());
        }
        return true;
    };

    const long peak = PeakGrowthKiB(pass);
    for (auto _ : state) {
        if (!pass()) {
            state.SkipWithError("d2i_X509 failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCertificates);
    state.counters["peak_KiB"] = static_cast<double>(peak);
}
BENCHMARK(BM_OpenSSL_ParseAndPrintSubjects)->Unit(benchmark::kMillisecond);

}  // namespace
