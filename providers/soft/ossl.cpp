#include "providers/soft/ossl.h"

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>

#include "providers/provider_interface.h"

namespace npq::soft {

namespace {

// Parsing a PrivateKeyInfo goes through OpenSSL's decoder search, which costs several times an
// RSA signature, and a fresh key also rebuilds its Montgomery and blinding state. Containers are
// read at every context and signature, so the last few parsed keys are kept by their DER: the
// same bytes always give the same key, so the cache cannot serve a stale one.
struct ParsedKey {
    std::unique_ptr<SecretBytes> der;
    EvpPkeyPtr key;
};
using ParsedKeys = RecentEntries<ParsedKey>;

EvpPkeyPtr Shared(EVP_PKEY* key) {
    return EVP_PKEY_up_ref(key) == 1 ? EvpPkeyPtr(key) : nullptr;
}

}  // namespace

const EVP_MD* FetchedDigest(const EVP_MD* md) {
    if (!md) return nullptr;
    struct Fetched {
        int type;
        EVP_MD* md;
    };
    static std::mutex lock;
    static std::vector<Fetched>* fetched = new std::vector<Fetched>;  // kept to the end of the process
    const int type = EVP_MD_get_type(md);
    std::lock_guard<std::mutex> guard(lock);
    for (const Fetched& entry : *fetched)
        if (entry.type == type) return entry.md;
    EVP_MD* own = EVP_MD_fetch(nullptr, EVP_MD_get0_name(md), nullptr);
    if (!own) return md;  // the built-in one still works, only slower
    fetched->push_back({type, own});
    return own;
}

EvpPkeyPtr ParsePkcs8(const BYTE* der, std::size_t size) {
    if (!der || size == 0 || size > static_cast<std::size_t>(std::numeric_limits<long>::max())) return nullptr;
    ParsedKeys& parsed = ParsedKeys::Instance();
    {
        std::lock_guard<std::mutex> lock(parsed.lock);
        for (const auto& entry : parsed.entries)
            if (entry.der && entry.der->size() == size && CRYPTO_memcmp(entry.der->data(), der, size) == 0)
                return Shared(entry.key.get());
    }
    const unsigned char* p = der;
    Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(size)));
    if (!info || p != der + size) return nullptr;
    EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
    if (!key) return nullptr;
    EvpPkeyPtr kept = Shared(key.get());
    if (kept) {
        std::lock_guard<std::mutex> lock(parsed.lock);
        ParsedKey& slot = parsed.Reuse();
        slot.der = std::make_unique<SecretBytes>(der, size);
        slot.key = std::move(kept);
    }
    return key;
}

bool EncodePkcs8(EVP_PKEY* key, SecretBytes* out) {
    Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
    if (!info) return false;
    int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    if (size <= 0) return false;
    SecretBytes der(static_cast<std::size_t>(size));
    unsigned char* p = der.data();
    if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &p) != size) return false;
    out->Resize(der.size());
    std::memcpy(out->data(), der.data(), der.size());
    return true;
}

bool EncodePublicKey(EVP_PKEY* key, Bytes* out) {
    int size = i2d_PUBKEY(key, nullptr);
    if (size <= 0) return false;
    out->resize(static_cast<std::size_t>(size));
    unsigned char* p = out->data();
    return i2d_PUBKEY(key, &p) == size;
}

DWORD CopyPublicKeyBlob(EVP_PKEY* key, DWORD keySpec, BYTE* data, DWORD* size) {
    Bytes spki;
    if (!EncodePublicKey(key, &spki)) return static_cast<DWORD>(NTE_BAD_KEY);
    NPQ_KEY_BLOB_HEADER header{static_cast<uint8_t>(NPQ_SPKI_PUBLICKEYBLOB), NPQ_KEY_BLOB_VERSION, 0, keySpec,
                               static_cast<uint32_t>(spki.size())};
    Bytes blob(sizeof(header) + spki.size());
    std::memcpy(blob.data(), &header, sizeof(header));
    std::memcpy(blob.data() + sizeof(header), spki.data(), spki.size());
    return CopyOut(blob.data(), blob.size(), data, size);
}

}  // namespace npq::soft
