// The entries of the software providers: containers, keys and hash objects over ContainerStore,
// with the algorithm-specific work left to the module's Algorithm.
#include "providers/soft/soft_provider.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pal/wincrypt_prov.h"
#include "providers/soft/container_store.h"
#include "providers/soft/hash_object.h"

namespace npq::soft {
namespace {

// The status ImportKey returns when a blob's version byte differs from NPQ_KEY_BLOB_VERSION.
constexpr DWORD kNteBadVer = 0x80090007;
// The only low-16-bit flag GenKey and ImportKey accept; GenKey passes the whole flags value, upper
// 16 bits included, on to Algorithm::GenerateKey.
constexpr DWORD kCryptExportable = 0x1;

// Each module links its own copy of this file, so one algorithm per process image is enough.
const Algorithm* g_algorithm = nullptr;

// State behind an NPQ_PROV_CTX handle: the store and container every entry reads, the
// PP_ENUMCONTAINERS cursor, and two per-spec key caches indexed by SpecSlot.
struct Context {
    std::string provider;
    std::string container;  // empty for a verification context
    ContainerStore store;
    ContainerWalk walk;
    // The key of each spec that this context last read, so that hashing and signing with that spec
    // do not read and parse the container again: like a key handle, the context keeps the key it
    // was given until a key is stored through it.
    EvpPkeyPtr held[2];
    // The keys as the open of an existing container read them, used by the first load of each
    // spec: acquiring a context and using its key then cost one read of the hive, not three.
    ContainerKeys opened;
    // Set for both slots only by an AcquireContext that opened an existing container; LoadKey
    // clears a slot on first use, and StoreKey clears it so a replaced key is never served from
    // the earlier read.
    bool openedValid[2] = {};

    // Members initialize in declaration order, so provider copies providerName before store
    // receives the moved-from string.
    Context(std::string providerName, std::string containerName)
        : provider(providerName), container(std::move(containerName)), store(std::move(providerName)) {}
    // Only AcquireContext with CRYPT_VERIFYCONTEXT builds a context with an empty name; key
    // entries refuse it with NTE_NO_KEY or NTE_PERM.
    bool Verify() const { return container.empty(); }
};

// The object behind an NPQ_PROV_KEY handle; spec chooses which container items ExportKey and the
// certificate params touch.
struct Key {
    DWORD spec = 0;
    EvpPkeyPtr pkey;
};

// Handles are raw pointers from new or unique_ptr::release in this file; these casts do not check
// the handle's kind.
Context* AsContext(NPQ_PROV_CTX ctx) { return reinterpret_cast<Context*>(ctx); }
Key* AsKey(NPQ_PROV_KEY key) { return reinterpret_cast<Key*>(key); }
HashObject* AsHash(NPQ_PROV_HASH hash) { return reinterpret_cast<HashObject*>(hash); }

bool ValidSpec(DWORD spec) { return spec == AT_KEYEXCHANGE || spec == AT_SIGNATURE; }

// Takes a second reference with EVP_PKEY_up_ref so a cache slot and a handle can each free their
// own; null input or a failed up_ref yields null.
EvpPkeyPtr AnotherReference(EVP_PKEY* key) {
    return key && EVP_PKEY_up_ref(key) == 1 ? EvpPkeyPtr(key) : nullptr;
}

// The private key of a spec: as the open read it the first time, from the container after that.
DWORD LoadKey(Context& ctx, DWORD spec, EvpPkeyPtr* out) {
    // A verification context or a spec other than the two valid ones has no key, reported as
    // NTE_NO_KEY rather than a bad-parameter error.
    if (ctx.Verify() || !ValidSpec(spec)) return static_cast<DWORD>(NTE_NO_KEY);
    const std::size_t slot = SpecSlot(spec);
    SecretBytes read;
    const SecretBytes* der = &read;
    bool present = false;
    // First load of this spec after open: use the bytes ReadKeys already fetched and clear the
    // flag, so every later load goes to the store.
    if (ctx.openedValid[slot]) {
        ctx.openedValid[slot] = false;
        der = &ctx.opened.der[slot];
        present = ctx.opened.present[slot];
    } else if (DWORD err = ctx.store.Read(ctx.container, spec, Item::Key, &read, &present)) {
        return err;
    }
    if (!present) return static_cast<DWORD>(NTE_NO_KEY);
    // der points at either the local read or the opened copy; both live until the parse is done.
    EvpPkeyPtr key = ParsePkcs8(der->data(), der->size());
    // Drops the opened copy's bytes after any parse, so the DER does not stay in the context next
    // to the parsed key.
    ctx.opened.der[slot].Resize(0);  // the key lives on only as the parsed object
    // A key that parses but is of a type this module's Algorithm rejects is reported the same way
    // as unparseable bytes.
    if (!key || !g_algorithm->AcceptsKey(key.get())) return static_cast<DWORD>(NTE_BAD_KEY);  // damaged entry
    *out = std::move(key);
    return ERROR_SUCCESS;
}

// The certificate's public key is the key's.
DWORD CheckCertificate(const BYTE* der, std::size_t size, EVP_PKEY* key) {
    // d2i_X509 advances p; requiring p to end at der + size refuses trailing bytes after the
    // certificate.
    const unsigned char* p = der;
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(size)));
    if (!cert || p != der + size) return static_cast<DWORD>(NTE_BAD_DATA);
    EVP_PKEY* certKey = X509_get0_pubkey(cert.get());
    Bytes a;
    Bytes b;
    // Keys are compared by their public encodings, so the same key parsed into two separate
    // objects still matches.
    if (!certKey || !EncodePublicKey(certKey, &a) || !EncodePublicKey(key, &b) || a != b)
        return static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
    return ERROR_SUCCESS;
}

// The key this context holds for spec, read from the container the first time.
DWORD HeldKey(Context& ctx, DWORD spec, EvpPkeyPtr* out) {
    // A cache hit returns a new reference and leaves the slot's own; an invalid spec skips the
    // cache and lets LoadKey report NTE_NO_KEY.
    EvpPkeyPtr key = ValidSpec(spec) ? AnotherReference(ctx.held[SpecSlot(spec)].get()) : nullptr;
    if (!key) {
        if (DWORD err = LoadKey(ctx, spec, &key)) return err;
        // If up_ref fails the slot stays empty and the next call simply loads again.
        ctx.held[SpecSlot(spec)] = AnotherReference(key.get());
    }
    *out = std::move(key);
    return ERROR_SUCCESS;
}

// Stores a key under spec; a stored certificate of that spec stays only when it still matches.
DWORD StoreKey(Context& ctx, DWORD spec, EVP_PKEY* key) {
    SecretBytes der;
    // Encoding is checked before any state changes, so a key that cannot be encoded leaves the
    // caches and the container as they were.
    if (!EncodePkcs8(key, &der)) return static_cast<DWORD>(NTE_BAD_KEY);
    // Both caches for the spec are dropped before the write, so even a failed write cannot leave
    // the previous key served from memory.
    ctx.held[SpecSlot(spec)].reset();
    ctx.openedValid[SpecSlot(spec)] = false;
    if (DWORD err = ctx.store.Write(ctx.container, spec, Item::Key, der.data(), der.size())) return err;
    SecretBytes cert;
    bool present = false;
    // With the new key written, an existing certificate is checked against it; on a mismatch the
    // result is whatever Remove returns.
    if (DWORD err = ctx.store.Read(ctx.container, spec, Item::Certificate, &cert, &present)) return err;
    if (present && CheckCertificate(cert.data(), cert.size(), key) != ERROR_SUCCESS)
        return ctx.store.Remove(ctx.container, spec, Item::Certificate);
    return ERROR_SUCCESS;
}

// The new handle owns pkey until DestroyKey deletes it.
DWORD NewKey(DWORD spec, EvpPkeyPtr pkey, NPQ_PROV_KEY* out) {
    auto key = std::make_unique<Key>();
    key->spec = spec;
    key->pkey = std::move(pkey);
    *out = reinterpret_cast<NPQ_PROV_KEY>(key.release());
    return ERROR_SUCCESS;
}

// Non-verify paths build the context in a unique_ptr, so any early return frees it and only
// success hands a pointer out.
uint32_t AcquireContext(const char* providerName, const char* container, uint32_t flags, NPQ_PROV_CTX* out) {
    return Guard([&]() -> DWORD {
        if (!out) return ERROR_INVALID_PARAMETER;
        *out = nullptr;
        if (!providerName || !*providerName) return static_cast<DWORD>(NTE_BAD_PROVIDER);
        constexpr DWORD kKnown = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_SILENT;
        if (flags & ~kKnown) return static_cast<DWORD>(NTE_BAD_FLAGS);
        // A null container name is treated as an empty one.
        std::string name = container ? container : "";
        // CRYPT_VERIFYCONTEXT is four bits; one of them alone is no flag of ours.
        if ((flags & CRYPT_VERIFYCONTEXT) && (flags & CRYPT_VERIFYCONTEXT) != CRYPT_VERIFYCONTEXT)
            return static_cast<DWORD>(NTE_BAD_FLAGS);
        // A verification context takes no container name and no keyset flags, and touches no
        // store.
        if (flags & CRYPT_VERIFYCONTEXT) {
            if ((flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) || !name.empty())
                return static_cast<DWORD>(NTE_BAD_FLAGS);
            *out = reinterpret_cast<NPQ_PROV_CTX>(new Context(providerName, std::string()));
            return ERROR_SUCCESS;
        }
        if ((flags & CRYPT_NEWKEYSET) && (flags & CRYPT_DELETEKEYSET)) return static_cast<DWORD>(NTE_BAD_FLAGS);
        if (name.empty()) return static_cast<DWORD>(NTE_BAD_KEYSET_PARAM);  // no default container
        auto ctx = std::make_unique<Context>(providerName, name);
        DWORD err;
        // DELETEKEYSET returns the store's status and never yields a context; ctx is freed on
        // return.
        if (flags & CRYPT_DELETEKEYSET)
            return ctx->store.Delete(name);
        else if (flags & CRYPT_NEWKEYSET)
            err = ctx->store.Create(name);
        else if ((err = ctx->store.ReadKeys(name, &ctx->opened)) == ERROR_SUCCESS)
            ctx->openedValid[0] = ctx->openedValid[1] = true;
        if (err != ERROR_SUCCESS) return err;
        *out = reinterpret_cast<NPQ_PROV_CTX>(ctx.release());
        return ERROR_SUCCESS;
    });
}

// Non-zero flags leave the context alive; deleting it also releases its cached key references.
uint32_t ReleaseContext(NPQ_PROV_CTX ctx, uint32_t flags) {
    if (flags != 0) return static_cast<uint32_t>(NTE_BAD_FLAGS);
    delete AsContext(ctx);
    return ERROR_SUCCESS;
}

uint32_t GetProvParam(NPQ_PROV_CTX handle, uint32_t param, uint8_t* data, uint32_t* size, uint32_t flags) {
    return Guard([&]() -> DWORD {
        Context& ctx = *AsContext(handle);
        // Enumeration is dispatched before the flags check because the walk reads its own flags.
        if (param == PP_ENUMCONTAINERS) return ctx.walk.Next(ctx.store, data, size, flags);
        if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
        switch (param) {
        case PP_NAME:
            return CopyText(ctx.provider, data, size);
        case PP_CONTAINER:
            if (ctx.Verify()) return static_cast<DWORD>(NTE_BAD_KEYSET);
            return CopyText(ctx.container, data, size);
        case PP_IMPTYPE:
            return CopyDword(CRYPT_IMPL_SOFTWARE, data, size);
        default:
            return static_cast<DWORD>(NTE_BAD_TYPE);
        }
    });
}

// The key is generated and written before a handle exists, so a failed StoreKey returns no handle.
uint32_t GenKey(NPQ_PROV_CTX handle, uint32_t keySpec, uint32_t flags, NPQ_PROV_KEY* out) {
    return Guard([&]() -> DWORD {
        Context& ctx = *AsContext(handle);
        if (!ValidSpec(keySpec)) return static_cast<DWORD>(NTE_BAD_ALGID);
        if (ctx.Verify()) return static_cast<DWORD>(NTE_PERM);
        // Example: flags 0x08000001 keeps 0x0001 in the low half and passes; 0x00000002 fails; the
        // upper half 0x0800 asks for a 2048-bit key.
        if ((flags & 0xFFFF) & ~kCryptExportable) return static_cast<DWORD>(NTE_BAD_FLAGS);
        EvpPkeyPtr key;
        if (DWORD err = g_algorithm->GenerateKey(flags, &key)) return err;
        if (DWORD err = StoreKey(ctx, keySpec, key.get())) return err;
        return NewKey(keySpec, std::move(key), out);
    });
}

uint32_t ImportKey(NPQ_PROV_CTX handle, const uint8_t* blob, uint32_t blobSize, NPQ_PROV_KEY pubKey,
                   uint32_t flags, NPQ_PROV_KEY* out) {
    return Guard([&]() -> DWORD {
        Context& ctx = *AsContext(handle);
        if (pubKey) return static_cast<DWORD>(NTE_BAD_KEY);
        if (flags & ~kCryptExportable) return static_cast<DWORD>(NTE_BAD_FLAGS);
        if (ctx.Verify()) return static_cast<DWORD>(NTE_PERM);
        NPQ_KEY_BLOB_HEADER header;
        if (blobSize < sizeof(header)) return static_cast<DWORD>(NTE_BAD_DATA);
        std::memcpy(&header, blob, sizeof(header));
        if (header.bType != NPQ_PKCS8_PRIVATEKEYBLOB) return static_cast<DWORD>(NTE_BAD_TYPE);
        if (header.bVersion != NPQ_KEY_BLOB_VERSION) return kNteBadVer;
        // The subtraction cannot wrap, as blobSize is at least the header size; cbKey must cover
        // exactly the rest, so trailing or missing bytes are refused.
        if (header.reserved != 0 || !ValidSpec(header.dwKeySpec) || header.cbKey != blobSize - sizeof(header))
            return static_cast<DWORD>(NTE_BAD_DATA);
        EvpPkeyPtr key = ParsePkcs8(blob + sizeof(header), header.cbKey);
        if (!key || !g_algorithm->AcceptsKey(key.get())) return static_cast<DWORD>(NTE_BAD_DATA);
        if (DWORD err = StoreKey(ctx, header.dwKeySpec, key.get())) return err;
        return NewKey(header.dwKeySpec, std::move(key), out);
    });
}

// Always goes through LoadKey rather than the cache, so a fresh handle sees the container's
// current key; the cache is updated only after the handle exists.
uint32_t GetUserKey(NPQ_PROV_CTX handle, uint32_t keySpec, NPQ_PROV_KEY* out) {
    return Guard([&]() -> DWORD {
        Context& ctx = *AsContext(handle);
        EvpPkeyPtr key;
        if (DWORD err = LoadKey(ctx, keySpec, &key)) return err;
        EvpPkeyPtr held = AnotherReference(key.get());
        if (DWORD err = NewKey(keySpec, std::move(key), out)) return err;
        ctx.held[SpecSlot(keySpec)] = std::move(held);
        return ERROR_SUCCESS;
    });
}

// Only the public SPKI blob is produced; the private key never leaves through this entry.
uint32_t ExportKey(NPQ_PROV_CTX, NPQ_PROV_KEY handle, uint32_t blobType, uint32_t flags, uint8_t* data,
                   uint32_t* size) {
    return Guard([&]() -> DWORD {
        Key& key = *AsKey(handle);
        if (blobType != NPQ_SPKI_PUBLICKEYBLOB) return static_cast<DWORD>(NTE_BAD_TYPE);
        if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
        return CopyPublicKeyBlob(key.pkey.get(), key.spec, data, size);
    });
}

// The certificate is read from the container on each call, so it reflects any removal StoreKey
// made.
uint32_t GetKeyParam(NPQ_PROV_CTX handle, NPQ_PROV_KEY keyHandle, uint32_t param, uint8_t* data, uint32_t* size,
                     uint32_t flags) {
    return Guard([&]() -> DWORD {
        Context& ctx = *AsContext(handle);
        Key& key = *AsKey(keyHandle);
        if (param != KP_CERTIFICATE) return static_cast<DWORD>(NTE_BAD_TYPE);
        if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
        SecretBytes cert;
        bool present = false;
        if (DWORD err = ctx.store.Read(ctx.container, key.spec, Item::Certificate, &cert, &present)) return err;
        if (!present) return static_cast<DWORD>(NTE_NOT_FOUND);
        return CopyOut(cert.data(), cert.size(), data, size);
    });
}

// The certificate must match the key this handle holds, which may differ from the stored key if
// another context replaced it.
uint32_t SetKeyParam(NPQ_PROV_CTX handle, NPQ_PROV_KEY keyHandle, uint32_t param, const uint8_t* data,
                     uint32_t size, uint32_t flags) {
    return Guard([&]() -> DWORD {
        Context& ctx = *AsContext(handle);
        Key& key = *AsKey(keyHandle);
        if (param != KP_CERTIFICATE) return static_cast<DWORD>(NTE_BAD_TYPE);
        if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
        if (!data || size == 0) return static_cast<DWORD>(NTE_BAD_DATA);
        if (DWORD err = CheckCertificate(data, size, key.pkey.get())) return err;
        return ctx.store.Write(ctx.container, key.spec, Item::Certificate, data, size);
    });
}

uint32_t DestroyKey(NPQ_PROV_CTX, NPQ_PROV_KEY key) {
    delete AsKey(key);
    return ERROR_SUCCESS;
}

// The lookup captures ctx by reference, so it is valid only while the context lives; a spec whose
// key cannot be loaded gives null instead of an error.
uint32_t CreateHash(NPQ_PROV_CTX handle, uint32_t algId, NPQ_PROV_KEY key, uint32_t flags, NPQ_PROV_HASH* out) {
    return Guard([&]() -> DWORD {
        Context& ctx = *AsContext(handle);
        if (key) return static_cast<DWORD>(NTE_BAD_KEY);
        if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
        KeyLookup keys = [&ctx](DWORD spec) {
            EvpPkeyPtr found;
            return HeldKey(ctx, spec, &found) == ERROR_SUCCESS ? std::move(found) : nullptr;
        };
        std::unique_ptr<HashState> state;
        if (DWORD err = g_algorithm->CreateHash(algId, keys, &state)) return err;
        *out = reinterpret_cast<NPQ_PROV_HASH>(new HashObject(algId, std::move(state)));
        return ERROR_SUCCESS;
    });
}

// The callback runs inside HashObject::Sign: it gets the key through the cache, then asks the hash
// for the digest meant for that spec.
uint32_t SignHash(NPQ_PROV_CTX handle, NPQ_PROV_HASH hashHandle, uint32_t keySpec, uint32_t flags, uint8_t* data,
                  uint32_t* size) {
    return Guard([&]() -> DWORD {
        Context& ctx = *AsContext(handle);
        HashObject& hash = *AsHash(hashHandle);
        return hash.Sign(keySpec, flags, data, size, [&](Bytes* signature) -> DWORD {
            EvpPkeyPtr key;
            if (DWORD err = HeldKey(ctx, keySpec, &key)) return err;
            Bytes digest;
            if (DWORD err = hash.DigestFor(keySpec, &digest)) return err;
            return g_algorithm->Sign(key.get(), hash.AlgId(), digest, signature);
        });
    });
}

// Entries appear in the field order of NPQ_PROVIDER_FUNCTIONS; the hash entries come from
// hash_object.
const NPQ_PROVIDER_FUNCTIONS kTable = {
    sizeof(NPQ_PROVIDER_FUNCTIONS),
    NPQ_PROVIDER_INTERFACE_VERSION,
    AcquireContext,
    ReleaseContext,
    GetProvParam,
    GenKey,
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

// Sets the algorithm every entry uses; it must be called before any entry in the returned table
// runs.
const NPQ_PROVIDER_FUNCTIONS* SoftProviderFunctions(const Algorithm* algorithm) {
    g_algorithm = algorithm;
    return &kTable;
}

}  // namespace npq::soft
