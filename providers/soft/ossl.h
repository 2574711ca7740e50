// Owning pointers for the OpenSSL objects of the software providers and the OpenSSL helpers they share.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "pal/wincrypt_base.h"
#include "providers/soft/secret_bytes.h"

namespace npq::soft {

template <auto Fn>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Fn(p);
    }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

// The last few entries of a cache, reused in turn, with the lock their users hold. One set per
// Entry type for the process, never destroyed: entries hold OpenSSL objects, which must not be
// freed after OpenSSL's own clean-up at exit.
template <typename Entry, std::size_t Count = 4>
struct RecentEntries {
    std::mutex lock;
    std::array<Entry, Count> entries;
    std::size_t next = 0;

    static RecentEntries& Instance() {
        static auto* instance = new RecentEntries;
        return *instance;
    }
    // The oldest entry, emptied for a new one. Under lock.
    Entry& Reuse() {
        Entry& entry = entries[next++ % Count];
        entry = Entry{};
        return entry;
    }
};

// The private key of PKCS#8 PrivateKeyInfo DER, or null when the bytes are not exactly one.
EvpPkeyPtr ParsePkcs8(const BYTE* der, std::size_t size);
// The PKCS#8 PrivateKeyInfo DER of a private key; false when it cannot be encoded.
bool EncodePkcs8(EVP_PKEY* key, SecretBytes* out);
// The SubjectPublicKeyInfo DER of a key's public half.
bool EncodePublicKey(EVP_PKEY* key, Bytes* out);

// ExportKey's NPQ_SPKI_PUBLICKEYBLOB of the key's public half under keySpec, with the size protocol;
// NTE_BAD_KEY when the key cannot be encoded.
DWORD CopyPublicKeyBlob(EVP_PKEY* key, DWORD keySpec, BYTE* data, DWORD* size);

// The default provider's implementation of a built-in digest, fetched once per process: a
// built-in EVP_MD is fetched anew by every EVP_DigestInit_ex and signature set-up that names it.
// Null for null.
const EVP_MD* FetchedDigest(const EVP_MD* md);

}  // namespace npq::soft
