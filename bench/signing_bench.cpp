// PKCS #7 signing beside OpenSSL doing the same work on the same keys:
// - RSA-2048, SHA-256, 1 KiB detached: SignBinaryData (with its public-key check of the signature)
//   against PKCS7_sign (NOATTR | BINARY | DETACHED | NOCHAIN) + i2d_PKCS7 + EVP_EncodeBlock.
// - SM2, 1 KiB: SM2SignBinaryDatabyUnregisteredCert against EVP_DigestSign with SM2/SM3 and the
//   identity 1234567812345678, whose output is the DER signature.
// - 64 MiB of UTF-16 text, attached, SHA-256: UTF16ToUTF8 + SignBinaryData against ICU's
//   u_strToUTF8 + the OpenSSL attached pipeline above.
// The same three run once more through CCryptoAgent::SignMsgPKCS7 (UTF-16 in, Base64 BSTR out)
// with the certificates selected as a page selects them.
//
// Heap: this executable replaces malloc, calloc, realloc, free and the aligned allocators with
// wrappers over glibc's own (__libc_malloc and friends) that add and subtract
// malloc_usable_size() of every block, keeping the live total and its peak. operator new and
// OpenSSL's allocator end in malloc, so every byte the call allocates is counted. Each iteration
// resets the peak to the live total at its start; peak_heap_MiB is the highest rise during the
// call, heap_per_utf8 that rise over the UTF-8 size of the text.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unicode/ustring.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/CryptoAgent.h"
#include "certs/encodings.h"
#include "certs/unregistered_cert.h"
#include "pal/oleauto.h"
#include "pal/registry.h"
#include "pal/wincrypt_encode.h"
#include "pal/wincrypt_prov.h"
#include "providers/provider_interface.h"
#include "signing/signing.h"
#include "tests/support/platform_root.h"

// ---------------------------------------------------------------------------------------------
// The heap hook.

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {
// Both counters hold sums of malloc_usable_size(), not of requested sizes, so allocator rounding
// is included. g_live is the bytes live now; g_peak is the highest g_live seen since HeapWatch
// last reset it.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

// Adds the block's usable size to the live total and raises the peak if the new total exceeds it.
// A null pointer from a failed allocation adds nothing.
inline void Add(void* p) {
    if (!p) return;
    const long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load(std::memory_order_relaxed);
    // compare_exchange_weak reloads peak when it fails, so the loop retries until this thread
    // stores its higher total or another thread has already stored one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
// Must run before the block goes back to glibc, because malloc_usable_size() is only valid on a
// live block.
inline void Sub(void* p) {
    if (p) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

extern "C" {
// Each replacement calls glibc's own entry point, so the hook never calls itself. Every block that
// operator new, OpenSSL or ICU gets through malloc is counted.
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    Add(p);
    return p;
}
void* calloc(size_t n, size_t m) {
    void* p = __libc_calloc(n, m);
    Add(p);
    return p;
}
// The old block's size comes off first. On success the new block's size goes on. On failure with n
// > 0 the old block is still live, so its size goes back on. With n == 0 and a null result the old
// block has been freed, so nothing is added.
void* realloc(void* old, size_t n) {
    Sub(old);
    void* p = __libc_realloc(old, n);
    Add(p ? p : (n ? old : nullptr));
    return p;
}
void free(void* p) {
    Sub(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    Add(p);
    return p;
}
// Both aligned entry points funnel into memalign, so their blocks go through Add() once.
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = memalign(alignment, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

namespace {

// Peak rise of the heap over the live total at construction.
class HeapWatch {
public:
    // Resets the shared peak to the current live total, so Rise() reports only growth above the
    // bytes live when this watch was made. For example, 10 MiB live at start and a 90 MiB high
    // point give a rise of 80 MiB.
    HeapWatch() : start_(g_live.load()) { g_peak.store(start_); }
    long long Rise() const { return g_peak.load() - start_; }

private:
    long long start_;
};

// ---------------------------------------------------------------------------------------------
// Keys, certificates and containers, made once.

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// digitalSignature, as the selection filter demands; issued by issuerKey (SM3 for an SM2 key).
X509Ptr MakeCertificate(EVP_PKEY* subject, EVP_PKEY* issuerKey, const char* cn) {
    // Builds a self-signed certificate when subject and issuerKey are the same key, as both
    // callers pass them: the subject name is also set as the issuer. Version value 2 means X.509
    // v3, which the key-usage extension needs. The certificate is valid from now for 365 days.
    X509Ptr x(X509_new(), X509_free);
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 0x1234);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * 24 * 3600);
    X509_set_pubkey(x.get(), subject);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    X509_EXTENSION* usage = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,digitalSignature");
    X509_add_ext(x.get(), usage, -1);
    X509_EXTENSION_free(usage);
    // An SM2 issuer key is signed with SM3. Any other key is signed with SHA-256.
    X509_sign(x.get(), issuerKey, EVP_PKEY_is_a(issuerKey, "SM2") ? EVP_sm3() : EVP_sha256());
    return x;
}

std::vector<BYTE> Der(X509* x) {
    // i2d_X509 runs twice. With a null buffer it returns the DER length, and the second call
    // writes into the sized vector and advances p past the end.
    std::vector<BYTE> out(static_cast<std::size_t>(i2d_X509(x, nullptr)));
    unsigned char* p = out.data();
    i2d_X509(x, &p);
    return out;
}

// Creates a new container with CRYPT_NEWKEYSET and imports the private key as an NPQ PKCS #8 blob:
// the header, then the DER PrivateKeyInfo. The certificate is attached to the key only when one is
// passed, as the SM2 container's is.
void ImportKey(const WCHAR* provider, const WCHAR* container, EVP_PKEY* key, DWORD keySpec,
               const std::vector<BYTE>* certificate) {
    HCRYPTPROV prov = 0;
    CryptAcquireContextW(&prov, container, provider, PROV_RSA_FULL, CRYPT_NEWKEYSET);
    const int length = i2d_PrivateKey(key, nullptr);
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    const int p8Length = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
    (void)length;
    // The blob is the header followed directly by the PKCS #8 DER. cbKey records that DER length
    // so the reader knows where the key ends.
    std::vector<BYTE> blob(sizeof(NPQ_KEY_BLOB_HEADER) + static_cast<std::size_t>(p8Length));
    NPQ_KEY_BLOB_HEADER header{};
    header.bType = NPQ_PKCS8_PRIVATEKEYBLOB;
    header.bVersion = NPQ_KEY_BLOB_VERSION;
    header.dwKeySpec = keySpec;
    header.cbKey = static_cast<uint32_t>(p8Length);
    std::memcpy(blob.data(), &header, sizeof(header));
    unsigned char* p = blob.data() + sizeof(header);
    i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
    PKCS8_PRIV_KEY_INFO_free(p8);
    HCRYPTKEY hKey = 0;
    CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &hKey);
    if (certificate) CryptSetKeyParam(hKey, KP_CERTIFICATE, certificate->data(), 0);
    CryptDestroyKey(hKey);
    CryptReleaseContext(prov, 0);
}

// Members are built in declaration order. The temporary platform root therefore exists before the
// keys are generated and before the constructor body imports them and writes "MY".
struct Signers {
    npqtest::TemporaryPlatformRoot root;
    KeyPtr rsaKey{EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}), EVP_PKEY_free};
    KeyPtr sm2Key{EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_PKEY_free};
    X509Ptr rsaX509{nullptr, X509_free};
    PCCERT_CONTEXT rsaCert = nullptr;
    UNREGISTERED_CERT_CONTEXT* sm2Record = nullptr;

    Signers() {
        root.RegisterShippedProviders(NPQ_BENCH_PROVIDER_DIR);
        rsaX509 = MakeCertificate(rsaKey.get(), rsaKey.get(), "Bench RSA");
        const auto rsaDer = Der(rsaX509.get());
        // The RSA key goes in as the exchange key of container "bench-rsa". Its certificate is
        // then added to the current user's "MY" store and linked back to that container through
        // CERT_KEY_PROV_INFO. This is what CryptAcquireCertificatePrivateKey and page selection
        // find.
        ImportKey(pal::kRsaSoftProviderName, W("bench-rsa"), rsaKey.get(), AT_KEYEXCHANGE, nullptr);
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                         CERT_SYSTEM_STORE_CURRENT_USER, W("MY"));
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, rsaDer.data(),
                                         static_cast<DWORD>(rsaDer.size()), CERT_STORE_ADD_REPLACE_EXISTING, &rsaCert);
        // These are mutable copies because CRYPT_KEY_PROV_INFO holds non-const string pointers.
        // They stay alive until the constructor ends, which covers the property call.
        std::u16string provider(pal::kRsaSoftProviderName), container(W("bench-rsa"));
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = container.data();
        info.pwszProvName = provider.data();
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_KEYEXCHANGE;
        CertSetCertificateContextProperty(rsaCert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
        CertCloseStore(store, 0);

        // The SM2 certificate is not put in a store. It is wrapped in an unregistered-certificate
        // record naming the "bench-sm2" container, and only the record is kept.
        X509Ptr sm2X509 = MakeCertificate(sm2Key.get(), sm2Key.get(), "Bench SM2");
        const auto sm2Der = Der(sm2X509.get());
        ImportKey(pal::kSm2SoftProviderName, W("bench-sm2"), sm2Key.get(), AT_SIGNATURE, &sm2Der);
        PCCERT_CONTEXT sm2Cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, sm2Der.data(),
                                                              static_cast<DWORD>(sm2Der.size()));
        CertCreateUnregisteredCertContext(W("bench-sm2"), sm2Cert, pal::kSm2SoftProviderName, AT_SIGNATURE, &sm2Record);
        CertFreeCertificateContext(sm2Cert);
    }
};

Signers& Get() {
    // The first benchmark to call Get() pays the key generation and imports. Function-local static
    // initialisation runs once even if benchmarks call from several threads.
    static Signers* signers = new Signers();  // kept to the end of the process
    return *signers;
}

const std::vector<BYTE>& KiB() {
    // Fills 1024 bytes cycling through the alphabet: byte 0 is 'a', byte 25 is 'z', byte 26 is 'a'
    // again.
    static const std::vector<BYTE> data = [] {
        std::vector<BYTE> d(1024);
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<BYTE>('a' + i % 26);
        return d;
    }();
    return data;
}

// 64 MiB as UTF-8: Chinese and English runs, zero-terminated UTF-16.
const std::u16string& Text64MiB() {
    // Appends whole pieces while the UTF-8 total stays within 64 MiB, then pads with 'x' so the
    // UTF-8 size is exactly 64 << 20 bytes. BM_Agent_RsaSha256Attached64MiB relies on that exact
    // size.
    static const std::u16string text = [] {
        const std::u16string pieces[] = {u"转账金额：人民币壹万元整。", u" Transfer to account 6222 0000 1111; ",
                                          u"收款人：张三 ", u"memo: invoice 2026-12 "};
        std::u16string t;
        std::size_t utf8 = 0;
        for (std::size_t i = 0;; ++i) {
            const auto& piece = pieces[i % 4];
            std::size_t bytes = 0;
            // Each ASCII unit counts as one UTF-8 byte and any other unit as three. Three holds
            // for the CJK and full-width characters in the pieces: the first piece has 13 such
            // characters, so it counts 39 bytes.
            for (char16_t c : piece) bytes += c < 0x80 ? 1 : 3;
            if (utf8 + bytes > (64u << 20)) break;
            t += piece;
            utf8 += bytes;
        }
        while (utf8 < (64u << 20)) {
            t += u'x';
            ++utf8;
        }
        return t;
    }();
    return text;
}

// Signs, DER-encodes and Base64-encodes, mirroring what SignBinaryData returns. It returns the
// Base64 length, and DoNotOptimize keeps the encoding from being dropped.
std::size_t OpenSslSignToBase64(X509* cert, EVP_PKEY* key, const void* data, int size, int flags) {
    BIO* in = BIO_new_mem_buf(data, size);
    PKCS7* p7 = PKCS7_sign(cert, key, nullptr, in, flags);
    const int derLength = i2d_PKCS7(p7, nullptr);
    std::unique_ptr<unsigned char[]> der(new unsigned char[static_cast<std::size_t>(derLength)]);
    unsigned char* p = der.get();
    i2d_PKCS7(p7, &p);
    // Base64 needs 4 characters per started 3 bytes, plus the terminator EVP_EncodeBlock writes.
    // For a 1000-byte DER, (1002 / 3) * 4 + 1 = 1337 bytes.
    std::unique_ptr<unsigned char[]> text(new unsigned char[static_cast<std::size_t>(derLength + 2) / 3 * 4 + 1]);
    const int textLength = EVP_EncodeBlock(text.get(), der.get(), derLength);
    benchmark::DoNotOptimize(text.get());
    PKCS7_free(p7);
    BIO_free(in);
    return static_cast<std::size_t>(textLength);
}

void BM_RsaSha256Detached1KiB_Ours(benchmark::State& state) {
    Signers& s = Get();
    const auto& data = KiB();
    for (auto _ : state) {
        BSTR text = nullptr;
        PCCERT_CONTEXT cert = s.rsaCert;
        // FALSE asks for a detached signature, matching PKCS7_DETACHED in the OpenSSL twin below.
        if (SignBinaryData(cert, data.data(), static_cast<DWORD>(data.size()), CALG_SHA_256, FALSE, &text) != S_OK)
            state.SkipWithError("SignBinaryData failed");
        SysFreeString(text);
    }
}
BENCHMARK(BM_RsaSha256Detached1KiB_Ours)->Unit(benchmark::kMicrosecond);

void BM_RsaSha256Detached1KiB_OpenSSL(benchmark::State& state) {
    Signers& s = Get();
    const auto& data = KiB();
    for (auto _ : state)
        OpenSslSignToBase64(s.rsaX509.get(), s.rsaKey.get(), data.data(), static_cast<int>(data.size()),
                            PKCS7_NOATTR | PKCS7_BINARY | PKCS7_DETACHED | PKCS7_NOCHAIN);
}
BENCHMARK(BM_RsaSha256Detached1KiB_OpenSSL)->Unit(benchmark::kMicrosecond);

void BM_Sm2Detached1KiB_Ours(benchmark::State& state) {
    Signers& s = Get();
    const auto& data = KiB();
    for (auto _ : state) {
        BSTR text = nullptr;
        if (SM2SignBinaryDatabyUnregisteredCert(s.sm2Record, data.data(), static_cast<DWORD>(data.size()), FALSE,
                                                "1.2.156.10197.1.301.1", &text) != S_OK)
            state.SkipWithError("SM2SignBinaryDatabyUnregisteredCert failed");
        SysFreeString(text);
    }
}
BENCHMARK(BM_Sm2Detached1KiB_Ours)->Unit(benchmark::kMicrosecond);

// This baseline is a bare SM2 signature with no PKCS #7 wrapping, Base64 or check. It sets up
// fresh contexts on each iteration, as a one-off signing call would.
void BM_Sm2Sign1KiB_OpenSSL(benchmark::State& state) {
    Signers& s = Get();
    const auto& data = KiB();
    static const char kId[] = "1234567812345678";
    for (auto _ : state) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(s.sm2Key.get(), nullptr);
        // The identity must be on the key context, and that context attached to md, before
        // EVP_DigestSignInit. This makes the SM3 hash include the value computed from that
        // identity. 16 is the length of kId without its terminator.
        EVP_PKEY_CTX_set1_id(pctx, kId, 16);
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
        EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, s.sm2Key.get());
        // 80 bytes covers a DER SM2 signature of two 256-bit integers, which is at most 72 bytes.
        unsigned char signature[80];
        size_t length = sizeof(signature);
        if (EVP_DigestSign(md, signature, &length, data.data(), data.size()) != 1)
            state.SkipWithError("EVP_DigestSign failed");
        benchmark::DoNotOptimize(signature);
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(pctx);
    }
}
BENCHMARK(BM_Sm2Sign1KiB_OpenSSL)->Unit(benchmark::kMicrosecond);

void BM_RsaSha256Attached64MiB_Ours(benchmark::State& state) {
    Signers& s = Get();
    const auto& text = Text64MiB();
    long long rise = 0;
    std::size_t utf8Size = 0;
    for (auto _ : state) {
        // The watch is rebuilt on each iteration, so each rise covers that iteration's UTF-8
        // conversion, signing and result. Only the largest rise across iterations is reported.
        HeapWatch watch;
        LPSTR utf8 = nullptr;
        int utf8Length = 0;
        UTF16ToUTF8(text.c_str(), &utf8, &utf8Length);
        BSTR result = nullptr;
        PCCERT_CONTEXT cert = s.rsaCert;
        if (SignBinaryData(cert, reinterpret_cast<const BYTE*>(utf8), static_cast<DWORD>(utf8Length), CALG_SHA_256,
                           TRUE, &result) != S_OK)
            state.SkipWithError("SignBinaryData failed");
        // UTF16ToUTF8 hands back memory that is released here with delete[].
        delete[] utf8;
        SysFreeString(result);
        rise = std::max(rise, watch.Rise());
        utf8Size = static_cast<std::size_t>(utf8Length);
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(rise) / (1 << 20);
    state.counters["heap_per_utf8"] = static_cast<double>(rise) / static_cast<double>(utf8Size);
}
// Runs a fixed five iterations, since each one converts and signs 64 MiB.
BENCHMARK(BM_RsaSha256Attached64MiB_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RsaSha256Attached64MiB_OpenSSL(benchmark::State& state) {
    Signers& s = Get();
    const auto& text = Text64MiB();
    long long rise = 0;
    std::size_t utf8Size = 0;
    for (auto _ : state) {
        HeapWatch watch;
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = 0;
        // This is ICU's preflight call. With a null buffer it only reports the needed length,
        // leaving status as a buffer-overflow error. The reset below is needed because ICU calls
        // return at once when status already holds a failure.
        u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
        status = U_ZERO_ERROR;
        // The extra byte lets u_strToUTF8 write a terminator. The signature covers only length
        // bytes.
        std::unique_ptr<char[]> utf8(new char[static_cast<std::size_t>(length) + 1]);
        u_strToUTF8(utf8.get(), length + 1, &length, text.data(), static_cast<int32_t>(text.size()), &status);
        OpenSslSignToBase64(s.rsaX509.get(), s.rsaKey.get(), utf8.get(), length,
                            PKCS7_NOATTR | PKCS7_BINARY | PKCS7_NOCHAIN);
        utf8.reset();
        rise = std::max(rise, watch.Rise());
        utf8Size = static_cast<std::size_t>(length);
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(rise) / (1 << 20);
    state.counters["heap_per_utf8"] = static_cast<double>(rise) / static_cast<double>(utf8Size);
}
BENCHMARK(BM_RsaSha256Attached64MiB_OpenSSL)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---------------------------------------------------------------------------------------------
// The parts of a signature that are not the private-key operation, each on its own.

void BM_Part_AcquireCertificatePrivateKey(benchmark::State& state) {
    Signers& s = Get();
    for (auto _ : state) {
        HCRYPTPROV prov = 0;
        DWORD keySpec = 0;
        BOOL callerFree = FALSE;
        // This finds the key through the CERT_KEY_PROV_INFO property that Signers set on rsaCert.
        // The context is released on each iteration whatever callerFree reports.
        if (!CryptAcquireCertificatePrivateKey(s.rsaCert, 0, nullptr, &prov, &keySpec, &callerFree))
            state.SkipWithError("CryptAcquireCertificatePrivateKey failed");
        CryptReleaseContext(prov, 0);
    }
}
BENCHMARK(BM_Part_AcquireCertificatePrivateKey)->Unit(benchmark::kMicrosecond);

void BM_Part_AcquireContext(benchmark::State& state) {
    // Called only so that Signers has created the containers. Flags 0 open the existing
    // "bench-sm2" container rather than creating one.
    Get();
    for (auto _ : state) {
        HCRYPTPROV prov = 0;
        if (!CryptAcquireContextW(&prov, u"bench-sm2", pal::kSm2SoftProviderName, PROV_RSA_FULL, 0))
            state.SkipWithError("CryptAcquireContextW failed");
        CryptReleaseContext(prov, 0);
    }
}
BENCHMARK(BM_Part_AcquireContext)->Unit(benchmark::kMicrosecond);

// The one read of the hive that opening a container costs.
void BM_Part_ReadContainerKeys(benchmark::State& state) {
    Get();
    const std::u16string path = std::u16string(u"SOFTWARE\\npQuarvex\\Providers\\") + pal::kRsaSoftProviderName +
                                u"\\bench-rsa";
    for (auto _ : state) {
        std::size_t bytes = 0;
        // A container is counted as read only if the call succeeds and at least one of the two
        // values has bytes. The RSA container holds only an exchange key.
        if (pal::RegReadKeyValues(HKEY_CURRENT_USER, path.c_str(), {u"ExchangeKey", u"SignatureKey"},
                                  [&](std::size_t, const pal::RegSubkeyValue& value) { bytes += value.size; }) !=
                ERROR_SUCCESS ||
            bytes == 0)
            state.SkipWithError("RegReadKeyValues failed");
    }
}
BENCHMARK(BM_Part_ReadContainerKeys)->Unit(benchmark::kMicrosecond);

void BM_Part_VerifyRsaDigestSignature(benchmark::State& state) {
    Signers& s = Get();
    unsigned char digest[32] = {1, 2, 3};
    unsigned char signature[256];
    size_t length = sizeof(signature);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(s.rsaKey.get(), nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    // The signature is made once, outside the timed loop, with PKCS#1 v1.5 and SHA-256, and length
    // becomes its real size. The loop then times only the check against the certificate's public
    // key.
    EVP_PKEY_sign(ctx, signature, &length, digest, sizeof(digest));
    EVP_PKEY_CTX_free(ctx);
    for (auto _ : state)
        if (!pal::VerifyRsaDigestSignature(s.rsaCert, CALG_SHA_256, digest, sizeof(digest), signature,
                                           static_cast<DWORD>(length)))
            state.SkipWithError("VerifyRsaDigestSignature failed");
}
BENCHMARK(BM_Part_VerifyRsaDigestSignature)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// Through the agent, as a page calls it: UTF-16 text in, Base64 BSTR out.

// An agent that selected as a page does: the personal store's certificate when providers is
// empty, an SM2 container's otherwise.
CCryptoAgent* SelectedAgent(const char16_t* providers) {
    Get();
    auto* agent = new CCryptoAgent();  // kept to the end of the process
    VARIANT_BOOL selected = VARIANT_FALSE;
    // Page-style selection with empty filters. The selected flag is not consulted; a failed
    // selection would show up as SignMsgPKCS7 failing in the loop.
    agent->SelectCertificate(u"", u"", u"", providers, &selected);
    return agent;
}

CCryptoAgent& RsaAgent() {
    // Each agent is built once on first use and shared by every benchmark that signs with that
    // choice of provider.
    static CCryptoAgent* agent = SelectedAgent(u"");
    return *agent;
}

CCryptoAgent& Sm2Agent() {
    static CCryptoAgent* agent = SelectedAgent(pal::kSm2SoftProviderName);
    return *agent;
}

// 1 KiB of text signed detached, again and again.
void SignKiBDetached(benchmark::State& state, CCryptoAgent& agent, const char16_t* hashAlgorithm) {
    // 1024 copies of 'a' become 1024 UTF-8 bytes, the same size as KiB() though with different
    // content.
    static const std::u16string text(1024, u'a');
    for (auto _ : state) {
        BSTR signature = nullptr;
        if (agent.SignMsgPKCS7(text.c_str(), hashAlgorithm, VARIANT_FALSE, &signature) != S_OK)
            state.SkipWithError("SignMsgPKCS7 failed");
        SysFreeString(signature);
    }
}

void BM_Agent_RsaSha256Detached1KiB(benchmark::State& state) { SignKiBDetached(state, RsaAgent(), u"SHA-256"); }
BENCHMARK(BM_Agent_RsaSha256Detached1KiB)->Unit(benchmark::kMicrosecond);

// Passes an empty hash-algorithm name for the SM2 agent.
void BM_Agent_Sm2Detached1KiB(benchmark::State& state) { SignKiBDetached(state, Sm2Agent(), u""); }
BENCHMARK(BM_Agent_Sm2Detached1KiB)->Unit(benchmark::kMicrosecond);

void BM_Agent_RsaSha256Attached64MiB(benchmark::State& state) {
    CCryptoAgent& agent = RsaAgent();
    const auto& text = Text64MiB();
    long long rise = 0;
    for (auto _ : state) {
        HeapWatch watch;
        BSTR result = nullptr;
        if (agent.SignMsgPKCS7(text.c_str(), u"SHA-256", VARIANT_TRUE, &result) != S_OK)
            state.SkipWithError("SignMsgPKCS7 failed");
        SysFreeString(result);
        rise = std::max(rise, watch.Rise());
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(rise) / (1 << 20);
    // The conversion happens inside SignMsgPKCS7, so its length is not seen here. It divides by
    // the 64 MiB that Text64MiB() guarantees.
    state.counters["heap_per_utf8"] = static_cast<double>(rise) / static_cast<double>(64u << 20);
}
BENCHMARK(BM_Agent_RsaSha256Attached64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
