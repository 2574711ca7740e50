// Fixtures of the provider tests: a fresh platform root per test with the shipped providers
// registered, keys made in-process by OpenSSL, certificates for them, and owning wrappers for the
// provider, key and hash handles.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pal/types.h"
#include "pal/wincrypt_cert.h"
#include "pal/wincrypt_prov.h"
#include "providers/provider_interface.h"
#include "tests/support/platform_root.h"

namespace provtest {

using Bytes = std::vector<BYTE>;

// Set as the last error before a call that must fail, so that a call which fails without setting
// it is caught.
constexpr DWORD kPoison = 0xdeadbeef;
constexpr DWORD Code(HRESULT hr) { return static_cast<DWORD>(hr); }

// Every test gets its own NPQ_PLATFORM_ROOT (machine and user hive) with the shipped providers
// registered in it; the root is removed afterwards.
class PlatformRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::string& Root() const { return root_->Path(); }

private:
    std::optional<npqtest::TemporaryPlatformRoot> root_;
};

enum class Alg { Rsa, Sm2 };

struct ProviderCase {
    const char* label;
    const WCHAR* name;
    Alg alg;
};
const ProviderCase& RsaProvider();
const ProviderCase& Sm2Provider();

// A private key of the algorithm, made once per process for each index; owned by the fixture.
EVP_PKEY* TestKey(Alg alg, int index = 0);
// The import blob of the interface: NPQ_KEY_BLOB_HEADER, then the PKCS#8 PrivateKeyInfo DER.
Bytes KeyBlob(EVP_PKEY* key, DWORD keySpec);
// A DER certificate for the key's public half with the common name cn, issued by a test CA.
Bytes MakeCertificate(EVP_PKEY* subjectKey, const std::string& cn);

std::u16string U16(const std::string& utf8);

// Owns one handle and releases it with Release (0 is no handle).
template <BOOL (*Release)(ULONG_PTR)>
class Handle {
public:
    Handle() = default;
    explicit Handle(ULONG_PTR h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    ULONG_PTR get() const { return h_; }
    ULONG_PTR* out() {
        reset();
        return &h_;
    }
    ULONG_PTR release() {
        ULONG_PTR h = h_;
        h_ = 0;
        return h;
    }
    void reset() {
        if (h_) Release(h_);
        h_ = 0;
    }

private:
    ULONG_PTR h_ = 0;
};

inline BOOL ReleaseProv(ULONG_PTR h) { return CryptReleaseContext(h, 0); }
using ProvHandle = Handle<ReleaseProv>;
using KeyHandle = Handle<CryptDestroyKey>;
using HashHandle = Handle<CryptDestroyHash>;

// Opens (flags 0), creates (CRYPT_NEWKEYSET) or verifies (CRYPT_VERIFYCONTEXT, container empty);
// a failure is a test failure and leaves the handle empty.
void Acquire(ProvHandle* prov, const WCHAR* provider, const std::string& container, DWORD flags);
// Imports the key under keySpec into the open container; the key handle is destroyed again.
void Import(HCRYPTPROV prov, EVP_PKEY* key, DWORD keySpec);
// Imports the key under keySpec and stores cert with it.
void ImportWithCertificate(HCRYPTPROV prov, EVP_PKEY* key, DWORD keySpec, const Bytes& cert);

struct EvpPkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct EvpPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

// The SubjectPublicKeyInfo DER that CryptExportKey hands out (without the blob header), and the
// public key it holds.
Bytes ExportedSpki(HCRYPTKEY key);
EvpPkeyPtr ExportedPublicKey(HCRYPTKEY key);

// A provider parameter read with the size protocol (size query, then the buffer).
Bytes GetProvParam(HCRYPTPROV prov, DWORD param, DWORD flags = 0);
std::string GetProvText(HCRYPTPROV prov, DWORD param);
// The container names as a caller walks them: the CRYPT_FIRST size query gives one buffer, then
// CRYPT_FIRST and CRYPT_NEXT fill it until a call fails; that last error is stored in *endError.
std::vector<std::string> EnumContainers(HCRYPTPROV prov, DWORD* endError);

// A hash object of algId fed msg in pieces of at most piece bytes.
void HashMessage(HashHandle* hash, HCRYPTPROV prov, ALG_ID algId, const Bytes& msg, std::size_t piece);
// CryptSignHashW with a size query first; empty on failure (a test failure).
Bytes SignHash(HCRYPTHASH hash, DWORD keySpec);

Bytes Message(std::size_t size);

// A container of one provider holding two keys of its algorithm: key 0 under AT_KEYEXCHANGE and
// key 1 under AT_SIGNATURE.
template <Alg kAlg>
class TwoKeyContainerTest : public PlatformRootTest {
protected:
    void SetUp() override {
        PlatformRootTest::SetUp();
        Acquire(&prov_, kAlg == Alg::Rsa ? RsaProvider().name : Sm2Provider().name, "signer", CRYPT_NEWKEYSET);
        Import(prov_.get(), ExchangeKey(), AT_KEYEXCHANGE);
        Import(prov_.get(), SignatureKey(), AT_SIGNATURE);
    }
    void TearDown() override {
        prov_.reset();
        PlatformRootTest::TearDown();
    }
    static EVP_PKEY* ExchangeKey() { return TestKey(kAlg, 0); }
    static EVP_PKEY* SignatureKey() { return TestKey(kAlg, 1); }
    ProvHandle prov_;
};

}  // namespace provtest
