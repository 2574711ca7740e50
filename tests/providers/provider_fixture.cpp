/*
 * Helpers for the provider tests, built on OpenSSL and the platform's CryptoAPI calls. Keys are
 * made once per algorithm and index and cached for the process. A key can be turned into the
 * interface's import blob, or into a certificate signed by a fixed RSA issuer key. The parameter,
 * export and signing helpers use the two-call size protocol: a call with a null buffer gives the
 * size, and a second call fills a buffer of that size. A failure is reported as a gtest failure
 * and mostly gives an empty result, so the calling test can go on.
 */
#include "tests/providers/provider_fixture.h"

#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "pal/unicode.h"
#include "providers/provider_interface.h"

namespace provtest {
namespace {

// Deleters for unique_ptr, so the OpenSSL objects are freed on every return path, including the
// early returns after a failed check.
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct Pkcs8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

// The issuer of every test certificate; its own key is an RSA key of an index no test imports.
constexpr int kIssuerKeyIndex = 1000;

}  // namespace

// A fatal assertion here makes gtest skip the test body, so no test runs without a root that has
// the shipped providers registered.
void PlatformRootTest::SetUp() {
    root_.emplace();
    ASSERT_FALSE(root_->Path().empty());
    ASSERT_EQ(root_->RegisterShippedProviders(NPQ_TEST_PROVIDER_DIR), ERROR_SUCCESS);
}

// Resetting the optional destroys the root here, before the next test's SetUp makes a new one.
void PlatformRootTest::TearDown() { root_.reset(); }

// A function-local static: one instance, built on the first call.
const ProviderCase& RsaProvider() {
    static const ProviderCase c{"Rsa", pal::kRsaSoftProviderName, Alg::Rsa};
    return c;
}

const ProviderCase& Sm2Provider() {
    static const ProviderCase c{"Sm2", pal::kSm2SoftProviderName, Alg::Sm2};
    return c;
}

// The mutex guards the cache against concurrent tests. The map and its keys are kept for the whole
// process, so a returned pointer stays valid and the caller must not free it. RSA keys are 2048
// bits.
EVP_PKEY* TestKey(Alg alg, int index) {
    static std::mutex lock;
    static auto* keys = new std::map<std::pair<Alg, int>, EVP_PKEY*>;  // process lifetime
    std::lock_guard guard(lock);
    auto found = keys->find({alg, index});
    if (found != keys->end()) return found->second;
    EVP_PKEY* key = alg == Alg::Rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))
                                    : EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    EXPECT_NE(key, nullptr);
    keys->emplace(std::make_pair(alg, index), key);
    return key;
}

// i2d_PKCS8_PRIV_KEY_INFO is called twice: first with a null output to get the DER length n, then
// to write the DER after the header. The blob is sizeof(header) + n bytes, with cbKey = n.
Bytes KeyBlob(EVP_PKEY* key, DWORD keySpec) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(EVP_PKEY2PKCS8(key));
    EXPECT_NE(info, nullptr);
    if (!info) return {};
    const int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    NPQ_KEY_BLOB_HEADER header{};
    header.bType = NPQ_PKCS8_PRIVATEKEYBLOB;
    header.bVersion = NPQ_KEY_BLOB_VERSION;
    header.dwKeySpec = keySpec;
    header.cbKey = static_cast<uint32_t>(size);
    Bytes blob(sizeof(header) + static_cast<std::size_t>(size));
    std::memcpy(blob.data(), &header, sizeof(header));
    unsigned char* p = blob.data() + sizeof(header);
    // i2d advances p, so it works on a copy of the pointer and leaves blob untouched.
    EXPECT_EQ(i2d_PKCS8_PRIV_KEY_INFO(info.get(), &p), size);
    return blob;
}

Bytes MakeCertificate(EVP_PKEY* subjectKey, const std::string& cn) {
    // The serial grows by one on each call, so no two certificates in a process share a serial
    // number.
    static long serial = 1;
    EVP_PKEY* issuerKey = TestKey(Alg::Rsa, kIssuerKeyIndex);
    std::unique_ptr<X509, X509Free> cert(X509_new());
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME* issuer = X509_get_issuer_name(cert.get());
    // Version value 2 means an X.509 v3 certificate. It is valid from now for 365 days, has the
    // fixed issuer name, and is signed with SHA-256 by the issuer key.
    const bool ok =
        X509_set_version(cert.get(), 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365) &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0) == 1 &&
        X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Provider Test CA"),
                                   -1, -1, 0) == 1 &&
        X509_set_pubkey(cert.get(), subjectKey) == 1 && X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0;
    EXPECT_TRUE(ok);
    if (!ok) return {};
    const int size = i2d_X509(cert.get(), nullptr);
    Bytes der(static_cast<std::size_t>(size));
    unsigned char* p = der.data();
    i2d_X509(cert.get(), &p);
    return der;
}

// Empty input returns at once. Otherwise the first call counts the UTF-16 units and the second
// writes them into a string of exactly that length.
std::u16string U16(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// An empty container is passed as a null name, as CRYPT_VERIFYCONTEXT needs. The ASSERTs return
// only from this helper, so the caller still has to check the handle.
void Acquire(ProvHandle* prov, const WCHAR* provider, const std::string& container, DWORD flags) {
    const std::u16string name = U16(container);
    ASSERT_TRUE(CryptAcquireContextW(prov->out(), container.empty() ? nullptr : name.c_str(), provider, PROV_RSA_FULL,
                                     flags))
        << std::hex << GetLastError() << " acquiring '" << container << "'";
    ASSERT_NE(prov->get(), 0u);
}

void Import(HCRYPTPROV prov, EVP_PKEY* key, DWORD keySpec) { ImportWithCertificate(prov, key, keySpec, {}); }

// The key handle is destroyed when hKey goes out of scope, after the certificate, if any, is
// stored with the key.
void ImportWithCertificate(HCRYPTPROV prov, EVP_PKEY* key, DWORD keySpec, const Bytes& cert) {
    const Bytes blob = KeyBlob(key, keySpec);
    KeyHandle hKey;
    ASSERT_TRUE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, hKey.out()))
        << std::hex << GetLastError();
    if (!cert.empty()) {
        ASSERT_TRUE(CryptSetKeyParam(hKey.get(), KP_CERTIFICATE, cert.data(), 0)) << std::hex << GetLastError();
    }
}

// The second call may shrink size. If the result is shorter than the header, the helper returns
// empty rather than slicing past the data.
Bytes ExportedSpki(HCRYPTKEY key) {
    DWORD size = 0;
    EXPECT_TRUE(CryptExportKey(key, 0, NPQ_SPKI_PUBLICKEYBLOB_TYPE, 0, nullptr, &size)) << std::hex << GetLastError();
    Bytes blob(size);
    EXPECT_TRUE(CryptExportKey(key, 0, NPQ_SPKI_PUBLICKEYBLOB_TYPE, 0, blob.data(), &size)) << std::hex << GetLastError();
    if (size < sizeof(NPQ_KEY_BLOB_HEADER)) return {};
    return Bytes(blob.begin() + sizeof(NPQ_KEY_BLOB_HEADER), blob.begin() + size);
}

EvpPkeyPtr ExportedPublicKey(HCRYPTKEY key) {
    const Bytes spki = ExportedSpki(key);
    const unsigned char* p = spki.data();
    // An empty or malformed SPKI makes d2i_PUBKEY return null, which records a test failure.
    EvpPkeyPtr pub(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    EXPECT_NE(pub, nullptr);
    return pub;
}

Bytes GetProvParam(HCRYPTPROV prov, DWORD param, DWORD flags) {
    DWORD size = 0;
    if (!CryptGetProvParam(prov, param, nullptr, &size, flags)) {
        ADD_FAILURE() << "size query of " << param << ": " << std::hex << GetLastError();
        return {};
    }
    Bytes data(size);
    if (!CryptGetProvParam(prov, param, data.data(), &size, flags)) {
        ADD_FAILURE() << "read of " << param << ": " << std::hex << GetLastError();
        return {};
    }
    // The read may report fewer bytes than the size query gave; the buffer is cut to that length.
    EXPECT_LE(size, data.size());
    data.resize(size);
    return data;
}

std::string GetProvText(HCRYPTPROV prov, DWORD param) {
    const Bytes data = GetProvParam(prov, param);
    // The terminator is required and then dropped: bytes "abc\0" give "abc".
    if (data.empty() || data.back() != 0) {
        ADD_FAILURE() << "parameter " << param << " is no zero-terminated text";
        return {};
    }
    return std::string(reinterpret_cast<const char*>(data.data()), data.size() - 1);
}

// The buffer is sized once, from the CRYPT_FIRST query. The first successful read switches to
// CRYPT_NEXT. The error of the first failing call is stored, so a walk with no names returns empty
// with *endError set. The guard stops after 1000 names.
std::vector<std::string> EnumContainers(HCRYPTPROV prov, DWORD* endError) {
    std::vector<std::string> names;
    DWORD longest = 0;
    if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, nullptr, &longest, CRYPT_FIRST)) {
        ADD_FAILURE() << "size query: " << std::hex << GetLastError();
        return names;
    }
    Bytes buffer(longest);
    DWORD flags = CRYPT_FIRST;
    for (int guard = 0; guard < 1000; ++guard) {
        DWORD size = longest;
        // With the poison set, a provider that fails without setting an error leaves kPoison in
        // *endError.
        SetLastError(kPoison);
        if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, buffer.data(), &size, flags)) {
            *endError = GetLastError();
            return names;
        }
        EXPECT_GE(size, 1u);
        EXPECT_LE(size, longest);
        EXPECT_EQ(buffer[size - 1], 0);
        names.emplace_back(reinterpret_cast<const char*>(buffer.data()));
        flags = CRYPT_NEXT;
    }
    ADD_FAILURE() << "the walk does not end";
    return names;
}

void HashMessage(HashHandle* hash, HCRYPTPROV prov, ALG_ID algId, const Bytes& msg, std::size_t piece) {
    ASSERT_TRUE(CryptCreateHash(prov, algId, 0, 0, hash->out())) << std::hex << GetLastError();
    // The last piece is shorter: 10 bytes in pieces of 4 are fed as 4, 4 and 2. An empty message
    // creates the hash and feeds nothing.
    for (std::size_t at = 0; at < msg.size(); at += piece) {
        const std::size_t n = std::min(piece, msg.size() - at);
        ASSERT_TRUE(CryptHashData(hash->get(), msg.data() + at, static_cast<DWORD>(n), 0)) << std::hex << GetLastError();
    }
}

Bytes SignHash(HCRYPTHASH hash, DWORD keySpec) {
    DWORD size = 0;
    // The call passes no description and no flags.
    if (!CryptSignHashW(hash, keySpec, nullptr, 0, nullptr, &size)) {
        ADD_FAILURE() << "size query: " << std::hex << GetLastError();
        return {};
    }
    Bytes signature(size);
    if (!CryptSignHashW(hash, keySpec, nullptr, 0, signature.data(), &size)) {
        ADD_FAILURE() << "signing: " << std::hex << GetLastError();
        return {};
    }
    EXPECT_EQ(size, signature.size());
    signature.resize(size);
    return signature;
}

Bytes Message(std::size_t size) {
    Bytes msg(size);
    // Deterministic filler: i = 0 gives 7 >> 3 = 0, and i = 1 gives 138 >> 3 = 17.
    for (std::size_t i = 0; i < size; ++i) msg[i] = static_cast<BYTE>((i * 131u + 7u) >> 3);
    return msg;
}

}  // namespace provtest
