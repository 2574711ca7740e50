// The token provider's entries: containers on PKCS#11 tokens, named by URI, whose keys sign on the
// token. Reading certificates and public keys never needs a PIN; signing logs in when the token
// wants it. Each container holds one key, under AT_SIGNATURE: a token key signs or it is of no use
// here, and one spec keeps a container from being listed twice by a walk over both specs.
#include <algorithm>

#include "pal/crypt_digest.h"
#include "pal/wincrypt_prov.h"
#include "providers/pkcs11/token_context.h"
#include "providers/pkcs11/token_host.h"
#include "providers/pkcs11/token_walk.h"
#include "providers/provider_host.h"
#include "providers/provider_interface.h"
#include "providers/sm2_soft/sm2_identity.h"
#include "providers/soft/digest_hash.h"
#include "providers/soft/hash_object.h"

namespace {

using npq::pkcs11::TokenContext;
using npq::soft::Bytes;
using npq::soft::CopyDword;
using npq::soft::CopyOut;
using npq::soft::CopyText;
using npq::soft::Guard;
using npq::soft::HashObject;
using npq::soft::HashObjectData;
using npq::soft::HashObjectDestroy;
using npq::soft::HashObjectGetParam;
using npq::soft::HashObjectSetParam;

struct Key {
    DWORD spec = AT_SIGNATURE;
};

TokenContext* AsContext(NPQ_PROV_CTX ctx) { return reinterpret_cast<TokenContext*>(ctx); }
HashObject* AsHash(NPQ_PROV_HASH hash) { return reinterpret_cast<HashObject*>(hash); }

// PP_ENUMCONTAINERS: the walk is taken afresh at each CRYPT_FIRST; a size query with CRYPT_FIRST
// takes it too, and the CRYPT_FIRST that follows it uses that one.
DWORD NextContainer(TokenContext& ctx, BYTE* data, DWORD* size, DWORD flags) {
    if (flags != CRYPT_FIRST && flags != CRYPT_NEXT) return static_cast<DWORD>(NTE_BAD_FLAGS);
    if (flags == CRYPT_FIRST && !(data && ctx.walkFromSizeQuery)) {
        std::vector<npq::pkcs11::TokenView> tokens;
        if (DWORD err = npq::pkcs11::WalkTokens(&tokens)) return err;
        ctx.walk.clear();
        for (const auto& token : tokens)
            for (const auto& container : token.containers) ctx.walk.push_back(container.uri);
        ctx.walkNext = 0;
    }
    ctx.walkFromSizeQuery = false;
    if (flags == CRYPT_FIRST && !data) {
        std::size_t longest = 0;
        for (const std::string& name : ctx.walk) longest = std::max(longest, name.size());
        ctx.walkFromSizeQuery = true;
        *size = static_cast<DWORD>(longest + 1);
        return ERROR_SUCCESS;
    }
    if (flags == CRYPT_FIRST) ctx.walkNext = 0;
    if (ctx.walkNext >= ctx.walk.size()) return ERROR_NO_MORE_ITEMS;
    DWORD err = CopyText(ctx.walk[ctx.walkNext], data, size);
    if (err == ERROR_SUCCESS && data) ++ctx.walkNext;
    return err;
}

uint32_t AcquireContext(const char* providerName, const char* container, uint32_t flags, NPQ_PROV_CTX* out) {
    return Guard([&]() -> DWORD {
        if (!out) return ERROR_INVALID_PARAMETER;
        *out = nullptr;
        if (!providerName || !*providerName) return static_cast<DWORD>(NTE_BAD_PROVIDER);
        constexpr DWORD kKnown = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_SILENT;
        if (flags & ~kKnown) return static_cast<DWORD>(NTE_BAD_FLAGS);
        if ((flags & CRYPT_VERIFYCONTEXT) && (flags & CRYPT_VERIFYCONTEXT) != CRYPT_VERIFYCONTEXT)
            return static_cast<DWORD>(NTE_BAD_FLAGS);
        auto ctx = std::make_unique<TokenContext>();
        ctx->provider = providerName;
        ctx->container = container ? container : "";
        ctx->silent = (flags & CRYPT_SILENT) != 0;
        if (flags & CRYPT_VERIFYCONTEXT) {
            if ((flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) || !ctx->container.empty())
                return static_cast<DWORD>(NTE_BAD_FLAGS);
            // Loads the modules now, so that a process without any learns it here.
            const std::vector<npq::pkcs11::TokenModule>* modules = nullptr;
            if (DWORD err = npq::pkcs11::LoadedModules(&modules)) return err;
        } else {
            if (ctx->container.empty()) return static_cast<DWORD>(NTE_BAD_KEYSET_PARAM);
            // Keys are put on a token and taken off it with the token's own tools.
            if (flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) return static_cast<DWORD>(NTE_PERM);
            if (DWORD err = npq::pkcs11::OpenContainer(*ctx)) return err;
        }
        *out = reinterpret_cast<NPQ_PROV_CTX>(ctx.release());
        return ERROR_SUCCESS;
    });
}

uint32_t ReleaseContext(NPQ_PROV_CTX ctx, uint32_t flags) {
    if (flags != 0) return static_cast<uint32_t>(NTE_BAD_FLAGS);
    delete AsContext(ctx);  // the token's session stays open for the next context
    return ERROR_SUCCESS;
}

uint32_t GetProvParam(NPQ_PROV_CTX handle, uint32_t param, uint8_t* data, uint32_t* size, uint32_t flags) {
    return Guard([&]() -> DWORD {
        TokenContext& ctx = *AsContext(handle);
        if (param == PP_ENUMCONTAINERS) return NextContainer(ctx, data, size, flags);
        if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
        switch (param) {
        case PP_NAME:
            return CopyText(ctx.provider, data, size);
        case PP_CONTAINER:
            if (ctx.Verify()) return static_cast<DWORD>(NTE_BAD_KEYSET);
            return CopyText(ctx.container, data, size);
        case PP_IMPTYPE:
            return CopyDword(ctx.Verify() ? CRYPT_IMPL_UNKNOWN : ctx.implementationType, data, size);
        default:
            return static_cast<DWORD>(NTE_BAD_TYPE);
        }
    });
}

uint32_t ImportKey(NPQ_PROV_CTX handle, const uint8_t*, uint32_t, NPQ_PROV_KEY, uint32_t, NPQ_PROV_KEY*) {
    return AsContext(handle)->Verify() ? static_cast<uint32_t>(NTE_PERM) : static_cast<uint32_t>(NTE_NOT_SUPPORTED);
}

uint32_t GetUserKey(NPQ_PROV_CTX handle, uint32_t keySpec, NPQ_PROV_KEY* out) {
    return Guard([&]() -> DWORD {
        if (AsContext(handle)->Verify() || keySpec != AT_SIGNATURE) return static_cast<DWORD>(NTE_NO_KEY);
        *out = reinterpret_cast<NPQ_PROV_KEY>(new Key);
        return ERROR_SUCCESS;
    });
}

uint32_t ExportKey(NPQ_PROV_CTX handle, NPQ_PROV_KEY keyHandle, uint32_t blobType, uint32_t flags, uint8_t* data,
                   uint32_t* size) {
    return Guard([&]() -> DWORD {
        TokenContext& ctx = *AsContext(handle);
        if (blobType != NPQ_SPKI_PUBLICKEYBLOB) return static_cast<DWORD>(NTE_BAD_TYPE);
        if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
        const Key& key = *reinterpret_cast<Key*>(keyHandle);
        return npq::soft::CopyPublicKeyBlob(ctx.publicKey.get(), key.spec, data, size);
    });
}

uint32_t GetKeyParam(NPQ_PROV_CTX handle, NPQ_PROV_KEY, uint32_t param, uint8_t* data, uint32_t* size,
                     uint32_t flags) {
    return Guard([&]() -> DWORD {
        TokenContext& ctx = *AsContext(handle);
        if (param != KP_CERTIFICATE) return static_cast<DWORD>(NTE_BAD_TYPE);
        if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
        return CopyOut(ctx.certificate.data(), ctx.certificate.size(), data, size);
    });
}

uint32_t SetKeyParam(NPQ_PROV_CTX, NPQ_PROV_KEY, uint32_t param, const uint8_t*, uint32_t, uint32_t) {
    return param == KP_CERTIFICATE ? static_cast<uint32_t>(NTE_PERM) : static_cast<uint32_t>(NTE_BAD_TYPE);
}

uint32_t DestroyKey(NPQ_PROV_CTX, NPQ_PROV_KEY key) {
    delete reinterpret_cast<Key*>(key);
    return ERROR_SUCCESS;
}

// The hash of an RSA container keeps its data as well: a key that does not allow raw PKCS #1
// signatures signs with a mechanism that hashes the data on the token.
class DataKeepingHash : public npq::soft::HashState {
public:
    explicit DataKeepingHash(std::unique_ptr<npq::soft::HashState> digest) : digest_(std::move(digest)) {}
    DWORD Size() const override { return digest_->Size(); }
    DWORD Update(const BYTE* data, std::size_t size) override {
        data_.insert(data_.end(), data, data + size);
        return digest_->Update(data, size);
    }
    DWORD Value(Bytes* out) override { return digest_->Value(out); }
    DWORD ValueForKey(DWORD keySpec, Bytes* out) override { return digest_->ValueForKey(keySpec, out); }
    const Bytes& Data() const { return data_; }

private:
    std::unique_ptr<npq::soft::HashState> digest_;
    Bytes data_;
};

// SHA-1 and SHA-2 for any context; SM3 too, which for an SM2 container starts with the identity
// value Z of the certificate's key, so that the digest is the e that the token signs.
DWORD NewHashState(const TokenContext& ctx, ALG_ID algId, std::unique_ptr<npq::soft::HashState>* out) {
    const EVP_MD* md = algId == CALG_SM3 ? EVP_sm3() : pal::DigestForAlgId(algId);
    if (!md || algId == CALG_MD5) return static_cast<DWORD>(NTE_BAD_ALGID);
    auto hash = npq::soft::DigestHash::Create(md);
    if (!hash) return static_cast<DWORD>(NTE_BAD_ALGID);
    if (algId == CALG_SM3 && ctx.kind == npq::pkcs11::KeyKind::Sm2) {
        Bytes z;
        if (!npq::sm2::ComputeIdentityValue(ctx.publicKey.get(), &z)) return static_cast<DWORD>(NTE_BAD_KEY);
        if (DWORD err = hash->Update(z.data(), z.size())) return err;
    }
    if (ctx.kind == npq::pkcs11::KeyKind::Rsa) {
        *out = std::make_unique<DataKeepingHash>(std::move(hash));
        return ERROR_SUCCESS;
    }
    *out = std::move(hash);
    return ERROR_SUCCESS;
}

uint32_t CreateHash(NPQ_PROV_CTX handle, uint32_t algId, NPQ_PROV_KEY key, uint32_t flags, NPQ_PROV_HASH* out) {
    return Guard([&]() -> DWORD {
        if (key) return static_cast<DWORD>(NTE_BAD_KEY);
        if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
        std::unique_ptr<npq::soft::HashState> state;
        if (DWORD err = NewHashState(*AsContext(handle), algId, &state)) return err;
        *out = reinterpret_cast<NPQ_PROV_HASH>(new HashObject(algId, std::move(state)));
        return ERROR_SUCCESS;
    });
}

uint32_t SignHash(NPQ_PROV_CTX handle, NPQ_PROV_HASH hashHandle, uint32_t keySpec, uint32_t flags, uint8_t* data,
                  uint32_t* size) {
    return Guard([&]() -> DWORD {
        TokenContext& ctx = *AsContext(handle);
        HashObject& hash = *AsHash(hashHandle);
        return hash.Sign(keySpec, flags, data, size, [&](Bytes* signature) -> DWORD {
            if (ctx.Verify() || keySpec != AT_SIGNATURE) return static_cast<DWORD>(NTE_NO_KEY);
            Bytes digest;
            if (DWORD err = hash.DigestFor(keySpec, &digest)) return err;
            // The module that held the token when the container was opened names the SM2 mechanism.
            const std::optional<CK_MECHANISM_TYPE> sm2Mechanism =
                ctx.session ? ctx.session->Module().sm2Mechanism : std::nullopt;
            npq::pkcs11::SignatureRequest request;
            if (DWORD err = npq::pkcs11::SignatureRequestFor(ctx.kind, hash.AlgId(), digest, sm2Mechanism, &request))
                return err;
            const auto* kept = dynamic_cast<const DataKeepingHash*>(&hash.State());
            if (kept && !hash.ValueSet()) request.data = kept->Data();
            else request.hashingMechanism = 0;
            if (DWORD err = npq::pkcs11::SignWithToken(ctx, request, signature)) return err;
            return npq::pkcs11::ToInterfaceForm(ctx.kind, signature);
        });
    });
}

const NPQ_PROVIDER_FUNCTIONS kTable = {
    sizeof(NPQ_PROVIDER_FUNCTIONS),
    NPQ_PROVIDER_INTERFACE_VERSION,
    AcquireContext,
    ReleaseContext,
    GetProvParam,
    nullptr,  // GenKey: keys are made on the token with its own tools
    ImportKey,
    GetUserKey,
    ExportKey,
    GetKeyParam,
    SetKeyParam,
    DestroyKey,
    CreateHash,
    HashObjectData,
    HashObjectGetParam,
    HashObjectSetParam,
    HashObjectDestroy,
    SignHash,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const NPQ_PROVIDER_FUNCTIONS* NpqGetProviderFunctions(
    uint32_t hostVersion) {
    if (hostVersion != NPQ_PROVIDER_INTERFACE_VERSION) return nullptr;
    return &kTable;
}

extern "C" __attribute__((visibility("default"))) void NpqSetProviderHost(const NPQ_PROVIDER_HOST* host) {
    npq::pkcs11::SetTokenHost(host);
}
