// The software RSA provider: PKCS #1 v1.5 signatures over MD5, SHA-1 and the SHA-2 digests,
// handed back least significant byte first as CryptoAPI does.
#include <openssl/rsa.h>

#include "pal/crypt_digest.h"
#include "pal/wincrypt_prov.h"

#include <algorithm>

#include "providers/provider_interface.h"
#include "providers/soft/digest_hash.h"
#include "providers/soft/soft_provider.h"

namespace {

using npq::soft::Bytes;
using npq::soft::EvpPkeyCtxPtr;
using npq::soft::EvpPkeyPtr;

// The key size comes from the upper 16 bits of the GenKey flags; a 0 there means this default.
constexpr DWORD kDefaultBits = 2048;
constexpr DWORD kMinBits = 1024;
constexpr DWORD kMaxBits = 16384;

class RsaAlgorithm : public npq::soft::Algorithm {
public:
    bool AcceptsKey(EVP_PKEY* key) const override { return EVP_PKEY_is_a(key, "RSA") == 1; }

    DWORD GenerateKey(DWORD flags, EvpPkeyPtr* out) const override {
        // The low 16 bits are dropped, so flags 0x08000001 still give 2048 bits. The size must be
        // a multiple of 8 from 1024 to 16384; 1028 passes, while 1025 and 512 give NTE_BAD_FLAGS.
        DWORD bits = flags >> 16;
        if (bits == 0) bits = kDefaultBits;
        if (bits < kMinBits || bits > kMaxBits || bits % 8 != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
        out->reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
        return *out ? ERROR_SUCCESS : static_cast<DWORD>(NTE_FAIL);
    }

    DWORD CreateHash(ALG_ID algId, const npq::soft::KeyLookup&,
                     std::unique_ptr<npq::soft::HashState>* out) const override {
        // An algId with no digest mapping is NTE_BAD_ALGID.
        const EVP_MD* md = pal::DigestForAlgId(algId);
        if (!md) return static_cast<DWORD>(NTE_BAD_ALGID);
        auto hash = npq::soft::DigestHash::Create(md);
        if (!hash) return static_cast<DWORD>(NTE_BAD_ALGID);  // a digest this OpenSSL build lacks
        *out = std::move(hash);
        return ERROR_SUCCESS;
    }

    // digest is already the hash value; PKCS #1 v1.5 padding with the digest info for md is
    // applied here.
    DWORD Sign(EVP_PKEY* key, ALG_ID algId, const Bytes& digest, Bytes* signature) const override {
        const EVP_MD* md = pal::DigestForAlgId(algId);
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
        if (!md || !ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
            return static_cast<DWORD>(NTE_FAIL);
        size_t size = 0;
        // The first call only sizes the output; the second writes it and may lower size below the
        // modulus length.
        if (EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()) != 1)
            return static_cast<DWORD>(NTE_BAD_HASH);
        signature->resize(size);
        if (EVP_PKEY_sign(ctx.get(), signature->data(), &size, digest.data(), digest.size()) != 1)
            return static_cast<DWORD>(NTE_BAD_HASH);
        // As long as the modulus, most significant first, then reversed.
        Bytes padded(static_cast<std::size_t>(EVP_PKEY_get_size(key)) - size, 0);
        // The signature is left-padded to the modulus length with zero bytes. For a 2048-bit key
        // (256 bytes) with a 255-byte signature, one zero goes in front. The whole buffer is then
        // reversed, so OpenSSL's last byte comes first.
        padded.insert(padded.end(), signature->begin(), signature->begin() + static_cast<std::ptrdiff_t>(size));
        std::reverse(padded.begin(), padded.end());
        *signature = std::move(padded);
        return ERROR_SUCCESS;
    }
};

// One stateless instance serves every context of the table.
const RsaAlgorithm kAlgorithm;

}  // namespace

extern "C" __attribute__((visibility("default"))) const NPQ_PROVIDER_FUNCTIONS* NpqGetProviderFunctions(
    uint32_t hostVersion) {
    // For any other host version there is no table, and the module is refused.
    if (hostVersion != NPQ_PROVIDER_INTERFACE_VERSION) return nullptr;
    return npq::soft::SoftProviderFunctions(&kAlgorithm);
}
