// The software SM2 provider: SM3 hash objects that fold in the signer's identity value Z, and the
// bare 64-byte signature r || s, each half least significant byte first.
#include <algorithm>
#include <map>

#include "pal/wincrypt_prov.h"
#include "providers/provider_interface.h"
#include "providers/sm2_soft/sm2_identity.h"
#include "providers/sm2_soft/sm2_key_state.h"
#include "providers/soft/digest_hash.h"
#include "providers/soft/soft_provider.h"

namespace {

using npq::soft::Bytes;
using npq::soft::EcdsaSigPtr;
using npq::soft::EvpPkeyCtxPtr;
using npq::soft::EvpPkeyPtr;

constexpr std::size_t kHalf = 32;

// Z depends on the key that signs, which the hash object learns only when it signs. It therefore
// starts one SM3 per key of the container, each primed with that key's Z, and feeds the data to
// all of them; a container without keys (a verification context) hashes the data alone.
class Sm3IdentityHash : public npq::soft::HashState {
public:
    static DWORD Create(const npq::soft::KeyLookup& keys, std::unique_ptr<npq::soft::HashState>* out) {
        std::unique_ptr<Sm3IdentityHash> hash(new Sm3IdentityHash);
        for (DWORD spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
            EvpPkeyPtr key = keys(spec);
            if (!key) continue;
            Bytes z;
            if (!npq::sm2::IdentityValueOf(key.get(), &z)) return static_cast<DWORD>(NTE_BAD_KEY);
            auto digest = npq::soft::DigestHash::Create(EVP_sm3());
            if (!digest) return static_cast<DWORD>(NTE_BAD_ALGID);
            if (DWORD err = digest->Update(z.data(), z.size())) return err;
            hash->bySpec_.emplace(spec, std::move(digest));
        }
        if (hash->bySpec_.empty()) {
            hash->plain_ = npq::soft::DigestHash::Create(EVP_sm3());
            if (!hash->plain_) return static_cast<DWORD>(NTE_BAD_ALGID);
        }
        *out = std::move(hash);
        return ERROR_SUCCESS;
    }

    DWORD Size() const override { return kHalf; }

    DWORD Update(const BYTE* data, std::size_t size) override {
        if (plain_) return plain_->Update(data, size);
        for (auto& [spec, digest] : bySpec_)
            if (DWORD err = digest->Update(data, size)) return err;
        return ERROR_SUCCESS;
    }

    // The signature key's digest, else the exchange key's, else the plain SM3.
    DWORD Value(Bytes* out) override {
        if (plain_) return plain_->Value(out);
        auto found = bySpec_.find(AT_SIGNATURE);
        if (found == bySpec_.end()) found = bySpec_.find(AT_KEYEXCHANGE);
        return found->second->Value(out);
    }

    DWORD ValueForKey(DWORD keySpec, Bytes* out) override {
        auto found = bySpec_.find(keySpec);
        if (found == bySpec_.end()) return static_cast<DWORD>(NTE_BAD_KEY);  // key added after the hash was made
        return found->second->Value(out);
    }

private:
    Sm3IdentityHash() = default;
    std::map<DWORD, std::unique_ptr<npq::soft::DigestHash>> bySpec_;
    std::unique_ptr<npq::soft::DigestHash> plain_;
};

class Sm2Algorithm : public npq::soft::Algorithm {
public:
    bool AcceptsKey(EVP_PKEY* key) const override { return EVP_PKEY_is_a(key, "SM2") == 1; }

    DWORD GenerateKey(DWORD flags, EvpPkeyPtr* out) const override {
        if ((flags >> 16) != 0 && (flags >> 16) != 256) return static_cast<DWORD>(NTE_BAD_FLAGS);
        out->reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
        return *out ? ERROR_SUCCESS : static_cast<DWORD>(NTE_FAIL);
    }

    DWORD CreateHash(ALG_ID algId, const npq::soft::KeyLookup& keys,
                     std::unique_ptr<npq::soft::HashState>* out) const override {
        if (algId != CALG_SM3) return static_cast<DWORD>(NTE_BAD_ALGID);
        return Sm3IdentityHash::Create(keys, out);
    }

    // The digest is e = SM3(Z || M); OpenSSL's SM2 sign operation signs e as given.
    DWORD Sign(EVP_PKEY* key, ALG_ID, const Bytes& digest, Bytes* signature) const override {
        EvpPkeyCtxPtr ctx = npq::sm2::SigningContextOf(key);
        size_t size = 0;
        if (!ctx || EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()) != 1)
            return static_cast<DWORD>(NTE_FAIL);
        Bytes der(size);
        if (EVP_PKEY_sign(ctx.get(), der.data(), &size, digest.data(), digest.size()) != 1)
            return static_cast<DWORD>(NTE_FAIL);
        const unsigned char* p = der.data();
        EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size)));
        if (!sig) return static_cast<DWORD>(NTE_FAIL);
        const BIGNUM* r = nullptr;
        const BIGNUM* s = nullptr;
        ECDSA_SIG_get0(sig.get(), &r, &s);
        Bytes raw(2 * kHalf);
        if (BN_bn2binpad(r, raw.data(), kHalf) != kHalf || BN_bn2binpad(s, raw.data() + kHalf, kHalf) != kHalf)
            return static_cast<DWORD>(NTE_FAIL);
        std::reverse(raw.begin(), raw.begin() + kHalf);
        std::reverse(raw.begin() + kHalf, raw.end());
        *signature = std::move(raw);
        return ERROR_SUCCESS;
    }
};

const Sm2Algorithm kAlgorithm;

}  // namespace

extern "C" __attribute__((visibility("default"))) const NPQ_PROVIDER_FUNCTIONS* NpqGetProviderFunctions(
    uint32_t hostVersion) {
    if (hostVersion != NPQ_PROVIDER_INTERFACE_VERSION) return nullptr;
    return npq::soft::SoftProviderFunctions(&kAlgorithm);
}
