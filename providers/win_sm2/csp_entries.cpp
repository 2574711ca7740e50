// The provider entries a CryptoAPI library calls in a CSP module, over the software providers'
// containers (HKCU\SOFTWARE\npQuarvex\Providers\<provider>\<container>) and libgcrypt's SM2 and
// SM3. SM3 hash objects fold in the signer's identity value Z; a signature is the bare 64 bytes
// r || s, each half least significant byte first. Each entry returns TRUE, or FALSE with the
// error as the thread's last error.
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "providers/soft/container_store.h"
#include "providers/win_sm2/sm2_key.h"

namespace {

using npq::soft::Bytes;
using npq::soft::ContainerKeys;
using npq::soft::ContainerStore;
using npq::soft::ContainerWalk;
using npq::soft::CopyDword;
using npq::soft::CopyOut;
using npq::soft::CopyText;
using npq::soft::Item;
using npq::soft::SecretBytes;
using npq::winsm2::Sm2Key;
using npq::winsm2::Sm3;

// The table a CryptoAPI library hands to CPAcquireContext; pszProvName from version 3 on.
struct ProviderTable {
    // Fields follow the caller's layout; only Version and pszProvName are read.
    DWORD Version;
    FARPROC FuncVerifyImage;
    FARPROC FuncReturnhWnd;
    DWORD dwProvType;
    BYTE* pbContextInfo;
    DWORD cbContextInfo;
    LPSTR pszProvName;
};

// The containers of a caller that names no provider.
constexpr char kDefaultProviderName[] = "npQuarvex Test SM2 Provider";
// r and s each take kCoordinateSize bytes.
constexpr DWORD kSignatureSize = 2 * npq::sm2::kCoordinateSize;

// Keeps no key cache: each key or hash entry reads the container again.
struct Context {
    std::string provider;
    std::string container;  // empty for a verification context
    ContainerStore store;
    ContainerWalk walk;

    Context(const std::string& providerName, std::string containerName)
        : provider(providerName), container(std::move(containerName)), store(providerName) {}
    bool Verify() const { return container.empty(); }
};

struct Key {
    DWORD spec = 0;
    std::unique_ptr<Sm2Key> sm2;
};

// Z depends on the key that signs, which the hash object learns only when it signs: one SM3 per
// key of the container, each primed with that key's Z; a plain SM3 when the container has none.
struct Hash {
    // CPCreateHash fills keys and bySpec together, so every spec in keys also has an SM3 here.
    std::map<DWORD, std::unique_ptr<Sm3>> bySpec;
    std::map<DWORD, std::unique_ptr<Sm2Key>> keys;
    // Created only when bySpec stays empty, so exactly one of plain and bySpec holds digests.
    std::unique_ptr<Sm3> plain;
    bool closed = false;  // no more data once the value has been read, set or signed
    bool valueSet = false;
    Bytes value;  // the value set with HP_HASHVAL

    // The signature key's digest, else the exchange key's, else the plain one.
    Bytes Value() {
        // A value set with HP_HASHVAL wins; otherwise CPCreateHash guarantees plain or a bySpec
        // entry, so found is never end().
        if (valueSet) return value;
        if (plain) return plain->Final();
        auto found = bySpec.find(AT_SIGNATURE);
        if (found == bySpec.end()) found = bySpec.find(AT_KEYEXCHANGE);
        return found->second->Final();
    }
};

Context* AsContext(HCRYPTPROV h) { return reinterpret_cast<Context*>(h); }
Key* AsKey(HCRYPTKEY h) { return reinterpret_cast<Key*>(h); }
Hash* AsHash(HCRYPTHASH h) { return reinterpret_cast<Hash*>(h); }

DWORD Status(HRESULT code) { return static_cast<DWORD>(code); }

// Runs an entry's body: no exception leaves the module, and a failure becomes the last error.
template <typename Body>
BOOL Entry(Body body) noexcept {
    // Every catch assigns err, so it is set on each path.
    DWORD err;
    try {
        err = body();
    } catch (const std::bad_alloc&) {
        err = Status(NTE_NO_MEMORY);
    } catch (...) {
        err = Status(NTE_FAIL);
    }
    if (err == ERROR_SUCCESS) return TRUE;
    // The CryptoAPI entries return only BOOL, so the status travels as the thread's last error.
    SetLastError(err);
    return FALSE;
}

bool ValidSpec(DWORD spec) { return spec == AT_KEYEXCHANGE || spec == AT_SIGNATURE; }

// The parsed key is returned through out; a failed parse leaves it null.
DWORD ParseKey(const SecretBytes& der, std::unique_ptr<Sm2Key>* out) {
    *out = Sm2Key::FromPkcs8(der.data(), der.size());
    return *out ? ERROR_SUCCESS : Status(NTE_BAD_KEY);  // a damaged entry
}

}  // namespace

#define NPQ_CSP_ENTRY extern "C" __declspec(dllexport) BOOL WINAPI

NPQ_CSP_ENTRY CPAcquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags, ProviderTable* pVTable) {
    return Entry([&]() -> DWORD {
        if (!phProv) return ERROR_INVALID_PARAMETER;
        *phProv = 0;
        constexpr DWORD kKnown = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_SILENT;
        if (dwFlags & ~kKnown) return Status(NTE_BAD_FLAGS);
        // Example: a table of Version 2 falls back to the default name even if pszProvName is set;
        // so does an empty name.
        const std::string provider = pVTable && pVTable->Version >= 3 && pVTable->pszProvName && *pVTable->pszProvName
                                         ? pVTable->pszProvName
                                         : kDefaultProviderName;
        const std::string name = szContainer ? szContainer : "";
        if (dwFlags & CRYPT_VERIFYCONTEXT) {
            if (dwFlags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) return Status(NTE_BAD_FLAGS);
            *phProv = reinterpret_cast<HCRYPTPROV>(new Context(provider, std::string()));
            return ERROR_SUCCESS;
        }
        if (name.empty()) return Status(NTE_BAD_KEYSET_PARAM);  // no default container
        auto ctx = std::make_unique<Context>(provider, name);
        // Returns the store's status and never hands out a context.
        if (dwFlags & CRYPT_DELETEKEYSET) return ctx->store.Delete(name);
        if (dwFlags & CRYPT_NEWKEYSET) {
            if (DWORD err = ctx->store.Create(name)) return err;
        } else {
            // The keys are read only to confirm the container opens, then dropped.
            ContainerKeys keys;
            if (DWORD err = ctx->store.ReadKeys(name, &keys)) return err;
        }
        *phProv = reinterpret_cast<HCRYPTPROV>(ctx.release());
        return ERROR_SUCCESS;
    });
}

NPQ_CSP_ENTRY CPReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    return Entry([&]() -> DWORD {
        if (dwFlags != 0) return Status(NTE_BAD_FLAGS);
        delete AsContext(hProv);
        return ERROR_SUCCESS;
    });
}

NPQ_CSP_ENTRY CPGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    return Entry([&]() -> DWORD {
        Context& ctx = *AsContext(hProv);
        // The size pointer is checked before PP_ENUMCONTAINERS, which also writes through it.
        if (!pdwDataLen) return ERROR_INVALID_PARAMETER;
        if (dwParam == PP_ENUMCONTAINERS) return ctx.walk.Next(ctx.store, pbData, pdwDataLen, dwFlags);
        if (dwFlags != 0) return Status(NTE_BAD_FLAGS);
        switch (dwParam) {
        case PP_NAME:
            return CopyText(ctx.provider, pbData, pdwDataLen);
        case PP_CONTAINER:
            if (ctx.Verify()) return Status(NTE_BAD_KEYSET);
            return CopyText(ctx.container, pbData, pdwDataLen);
        case PP_IMPTYPE:
            return CopyDword(CRYPT_IMPL_SOFTWARE, pbData, pdwDataLen);
        default:
            return Status(NTE_BAD_TYPE);
        }
    });
}

// No provider parameter can be set; every call fails with NTE_BAD_TYPE.
NPQ_CSP_ENTRY CPSetProvParam(HCRYPTPROV, DWORD, const BYTE*, DWORD) {
    return Entry([] { return Status(NTE_BAD_TYPE); });
}

NPQ_CSP_ENTRY CPGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    return Entry([&]() -> DWORD {
        Context& ctx = *AsContext(hProv);
        if (!phUserKey) return ERROR_INVALID_PARAMETER;
        // A verification context has no keys, as does any spec other than the two valid ones.
        if (ctx.Verify() || !ValidSpec(dwKeySpec)) return Status(NTE_NO_KEY);
        SecretBytes der;
        bool present = false;
        if (DWORD err = ctx.store.Read(ctx.container, dwKeySpec, Item::Key, &der, &present)) return err;
        if (!present) return Status(NTE_NO_KEY);
        auto key = std::make_unique<Key>();
        key->spec = dwKeySpec;
        if (DWORD err = ParseKey(der, &key->sm2)) return err;
        *phUserKey = reinterpret_cast<HCRYPTKEY>(key.release());
        return ERROR_SUCCESS;
    });
}

NPQ_CSP_ENTRY CPGetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                            DWORD dwFlags) {
    return Entry([&]() -> DWORD {
        Context& ctx = *AsContext(hProv);
        const Key& key = *AsKey(hKey);
        if (!pdwDataLen) return ERROR_INVALID_PARAMETER;
        if (dwFlags != 0) return Status(NTE_BAD_FLAGS);
        if (dwParam != KP_CERTIFICATE) return Status(NTE_BAD_TYPE);
        SecretBytes cert;
        bool present = false;
        if (DWORD err = ctx.store.Read(ctx.container, key.spec, Item::Certificate, &cert, &present)) return err;
        if (!present) return Status(NTE_NOT_FOUND);
        return CopyOut(cert.data(), cert.size(), pbData, pdwDataLen);
    });
}

NPQ_CSP_ENTRY CPDestroyKey(HCRYPTPROV, HCRYPTKEY hKey) {
    return Entry([&]() -> DWORD {
        delete AsKey(hKey);
        return ERROR_SUCCESS;
    });
}

// Keys are read once at creation, so a key written to the container later is not available for
// signing through this hash.
NPQ_CSP_ENTRY CPCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
    return Entry([&]() -> DWORD {
        Context& ctx = *AsContext(hProv);
        if (!phHash) return ERROR_INVALID_PARAMETER;
        if (hKey != 0) return Status(NTE_BAD_KEY);
        if (dwFlags != 0) return Status(NTE_BAD_FLAGS);
        if (Algid != CALG_SM3) return Status(NTE_BAD_ALGID);
        auto hash = std::make_unique<Hash>();
        if (!ctx.Verify()) {
            ContainerKeys keys;
            if (DWORD err = ctx.store.ReadKeys(ctx.container, &keys)) return err;
            // Each present key gets its own SM3 primed with its identity value Z, so a signature
            // later uses a digest bound to its signer.
            for (DWORD spec : {static_cast<DWORD>(AT_KEYEXCHANGE), static_cast<DWORD>(AT_SIGNATURE)}) {
                const std::size_t slot = npq::soft::SpecSlot(spec);
                if (!keys.present[slot]) continue;
                std::unique_ptr<Sm2Key> key;
                if (DWORD err = ParseKey(keys.der[slot], &key)) return err;
                const Bytes z = key->IdentityValue();
                auto sm3 = Sm3::Create();
                // One key that fails here fails the whole hash, not just that spec.
                if (z.empty() || !sm3) return Status(NTE_BAD_ALGID);
                sm3->Update(z.data(), z.size());
                hash->bySpec.emplace(spec, std::move(sm3));
                hash->keys.emplace(spec, std::move(key));
            }
        }
        // Only with no keys is a plain SM3 created; with keys, plain stays null.
        if (hash->bySpec.empty() && !(hash->plain = Sm3::Create())) return Status(NTE_BAD_ALGID);
        *phHash = reinterpret_cast<HCRYPTHASH>(hash.release());
        return ERROR_SUCCESS;
    });
}

NPQ_CSP_ENTRY CPHashData(HCRYPTPROV, HCRYPTHASH hHash, const BYTE* pbData, DWORD cbDataLen, DWORD dwFlags) {
    return Entry([&]() -> DWORD {
        Hash& hash = *AsHash(hHash);
        if (dwFlags != 0) return Status(NTE_BAD_FLAGS);
        if (hash.closed) return Status(NTE_BAD_HASH_STATE);
        // Zero bytes succeed even with a null pointer, but only while the hash is open.
        if (cbDataLen == 0) return ERROR_SUCCESS;
        if (!pbData) return ERROR_INVALID_PARAMETER;
        if (hash.plain) hash.plain->Update(pbData, cbDataLen);
        // Every digest gets the same data, so each stays ready for whichever key signs.
        for (auto& [spec, sm3] : hash.bySpec) sm3->Update(pbData, cbDataLen);
        return ERROR_SUCCESS;
    });
}

NPQ_CSP_ENTRY CPGetHashParam(HCRYPTPROV, HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                             DWORD dwFlags) {
    return Entry([&]() -> DWORD {
        Hash& hash = *AsHash(hHash);
        if (!pdwDataLen) return ERROR_INVALID_PARAMETER;
        if (dwFlags != 0) return Status(NTE_BAD_FLAGS);
        constexpr DWORD kSize = npq::sm2::kCoordinateSize;
        switch (dwParam) {
        case HP_ALGID:
            return CopyDword(CALG_SM3, pbData, pdwDataLen);
        case HP_HASHSIZE:
            return CopyDword(kSize, pbData, pdwDataLen);
        case HP_HASHVAL: {
            // A size query or a short buffer must not end the data.
            if (!pbData || *pdwDataLen < kSize) return CopyOut(nullptr, kSize, pbData, pdwDataLen);
            const Bytes value = hash.Value();
            // The data ends only once the value has actually been copied out.
            hash.closed = true;
            return CopyOut(value.data(), value.size(), pbData, pdwDataLen);
        }
        default:
            return Status(NTE_BAD_TYPE);
        }
    });
}

NPQ_CSP_ENTRY CPSetHashParam(HCRYPTPROV, HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    return Entry([&]() -> DWORD {
        Hash& hash = *AsHash(hHash);
        if (dwParam != HP_HASHVAL) return Status(NTE_BAD_TYPE);
        if (dwFlags != 0) return Status(NTE_BAD_FLAGS);
        if (!pbData) return ERROR_INVALID_PARAMETER;
        // The entry receives no length, so exactly kCoordinateSize bytes are taken from pbData;
        // the set value then overrides every running digest.
        hash.value.assign(pbData, pbData + npq::sm2::kCoordinateSize);
        hash.valueSet = true;
        hash.closed = true;
        return ERROR_SUCCESS;
    });
}

NPQ_CSP_ENTRY CPSignHash(HCRYPTPROV, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR, DWORD dwFlags, BYTE* pbSignature,
                         DWORD* pcbSigLen) {
    return Entry([&]() -> DWORD {
        Hash& hash = *AsHash(hHash);
        if (!pcbSigLen) return ERROR_INVALID_PARAMETER;
        if (dwFlags != 0) return Status(NTE_BAD_FLAGS);
        // keys holds only specs present at creation, so a verification context or a key added
        // later gives NTE_NO_KEY.
        auto key = hash.keys.find(dwKeySpec);
        if (key == hash.keys.end()) return Status(NTE_NO_KEY);
        // The size check comes before finalizing, so a size query leaves the hash open to more
        // data.
        if (!pbSignature || *pcbSigLen < kSignatureSize) return CopyOut(nullptr, kSignatureSize, pbSignature, pcbSigLen);
        // bySpec.at cannot throw here, since each spec in keys was emplaced into bySpec with it.
        const Bytes digest = hash.valueSet ? hash.value : hash.bySpec.at(dwKeySpec)->Final();
        hash.closed = true;
        Bytes signature;
        if (DWORD err = key->second->Sign(digest, &signature)) return err;
        return CopyOut(signature.data(), signature.size(), pbSignature, pcbSigLen);
    });
}

NPQ_CSP_ENTRY CPDestroyHash(HCRYPTPROV, HCRYPTHASH hHash) {
    return Entry([&]() -> DWORD {
        delete AsHash(hHash);
        return ERROR_SUCCESS;
    });
}

NPQ_CSP_ENTRY CPGenRandom(HCRYPTPROV, DWORD dwLen, BYTE* pbBuffer) {
    return Entry([&]() -> DWORD {
        // libgcrypt must be initialized before gcry_randomize; the check runs on every call.
        if (!npq::winsm2::InitializeGcrypt()) return Status(NTE_FAIL);
        gcry_randomize(pbBuffer, dwLen, GCRY_STRONG_RANDOM);
        return ERROR_SUCCESS;
    });
}

// What this test provider does not do: keys are put into its containers by the test set-up.
NPQ_CSP_ENTRY CPGenKey(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*) { return Entry([] { return Status(E_NOTIMPL); }); }
// Each unsupported entry still goes through Entry, so the caller gets FALSE with E_NOTIMPL as the
// last error.
NPQ_CSP_ENTRY CPDeriveKey(HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY*) {
    return Entry([] { return Status(E_NOTIMPL); });
}
NPQ_CSP_ENTRY CPImportKey(HCRYPTPROV, const BYTE*, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY*) {
    return Entry([] { return Status(E_NOTIMPL); });
}
NPQ_CSP_ENTRY CPExportKey(HCRYPTPROV, HCRYPTKEY, HCRYPTKEY, DWORD, DWORD, BYTE*, DWORD*) {
    return Entry([] { return Status(E_NOTIMPL); });
}
NPQ_CSP_ENTRY CPSetKeyParam(HCRYPTPROV, HCRYPTKEY, DWORD, const BYTE*, DWORD) {
    return Entry([] { return Status(E_NOTIMPL); });
}
NPQ_CSP_ENTRY CPDuplicateKey(HCRYPTPROV, HCRYPTKEY, DWORD*, DWORD, HCRYPTKEY*) {
    return Entry([] { return Status(E_NOTIMPL); });
}
NPQ_CSP_ENTRY CPEncrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*, DWORD) {
    return Entry([] { return Status(E_NOTIMPL); });
}
NPQ_CSP_ENTRY CPDecrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*) {
    return Entry([] { return Status(E_NOTIMPL); });
}
NPQ_CSP_ENTRY CPHashSessionKey(HCRYPTPROV, HCRYPTHASH, HCRYPTKEY, DWORD) {
    return Entry([] { return Status(E_NOTIMPL); });
}
NPQ_CSP_ENTRY CPDuplicateHash(HCRYPTPROV, HCRYPTHASH, DWORD*, DWORD, HCRYPTHASH*) {
    return Entry([] { return Status(E_NOTIMPL); });
}
NPQ_CSP_ENTRY CPVerifySignature(HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, LPCWSTR, DWORD) {
    return Entry([] { return Status(E_NOTIMPL); });
}
