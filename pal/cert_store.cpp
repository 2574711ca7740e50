// Certificate stores: opening, closing, committing, enumeration, adding, deleting and finding.
#include "pal/cert_store.h"

#include <algorithm>
#include <cstring>

namespace pal::cert {

Store* FromHandle(HCERTSTORE handle) {
    auto* store = static_cast<Store*>(handle);
    // Rejects null and anything whose first field is not kStoreMagic; StoreRelease and the failed
    // open path both zero magic before freeing.
    if (!store || store->magic != kStoreMagic) return nullptr;
    return store;
}

// A relaxed increment is enough because the caller already holds a reference.
void StoreAddRef(Store* store) { store->refs.fetch_add(1, std::memory_order_relaxed); }

// Only the release that takes the count from 1 to 0 tears down. It drops each entry's membership
// reference, frees the entries no one else holds, closes the registry key and deletes the store.
void StoreRelease(Store* store) {
    if (store->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // No handle and no held context is left, so no one else can reach the entries.
    for (CertObject* object : store->entries) {
        object->inStore = false;
        if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // The context block's magic is cleared before deletion, as DropMembershipLocked also
            // does.
            object->block.magic = 0;
            delete object;
        }
    }
    if (store->certificates) RegCloseKey(store->certificates);
    store->magic = 0;
    delete store;
}

// No AddRef here: the object's existing reference becomes the membership reference. Because
// nextSeq only grows, appending keeps entries sorted by seq, which NextLocked depends on.
void AppendLocked(Store* store, CertObject* object) {
    object->store = store;
    object->inStore = true;
    object->seq = store->nextSeq++;
    object->block.context.hCertStore = store;
    store->entries.push_back(object);
}

}  // namespace pal::cert

namespace {

using pal::cert::CertObject;
using pal::cert::Store;

void Fail(DWORD error) { SetLastError(error); }
// Reinterprets an HRESULT as a DWORD so that CryptoAPI statuses can be reported through the last
// error.
DWORD Status(HRESULT hr) { return static_cast<DWORD>(hr); }

// Drops the store's membership reference of an object leaving it. Lock held; the caller still
// holds a reference whenever the object must survive.
void DropMembershipLocked(CertObject* object) {
    object->inStore = false;
    if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        object->block.magic = 0;
        delete object;
    }
}

// Linear scan over the 20-byte SHA-1 of each entry; an entry whose hash cannot be obtained never
// matches.
CertObject* FindByHashLocked(Store* store, const BYTE* sha1) {
    for (CertObject* entry : store->entries) {
        const BYTE* h = pal::cert::Sha1Locked(entry);
        if (h && std::memcmp(h, sha1, 20) == 0) return entry;
    }
    return nullptr;
}

// The entry after prev in store order (or the first), with a new reference; lock held.
CertObject* NextLocked(Store* store, const CertObject* prev) {
    auto it = store->entries.begin();
    // Searching by seq rather than by pointer still works after prev was deleted or replaced: with
    // entries of seq 1, 2 and 5 and prev at seq 3, the next entry is the one with seq 5.
    if (prev)
        it = std::upper_bound(store->entries.begin(), store->entries.end(), prev->seq,
                              [](std::uint64_t seq, const CertObject* e) { return seq < e->seq; });
    if (it == store->entries.end()) return nullptr;
    pal::cert::AddRef(*it);
    return *it;
}

HCERTSTORE OpenStore(LPCSTR provider, DWORD flags, const void* pvPara, DWORD* error) {
    const auto id = reinterpret_cast<std::uintptr_t>(provider);
    // Providers are compared by pointer value. Any other value of 0xFFFF or below gives
    // ERROR_FILE_NOT_FOUND, and a larger pointer gives E_INVALIDARG.
    if (provider != CERT_STORE_PROV_MEMORY && provider != CERT_STORE_PROV_SYSTEM_W &&
        provider != CERT_STORE_PROV_PKCS7) {
        *error = id <= 0xFFFF ? ERROR_FILE_NOT_FOUND : Status(E_INVALIDARG);
        return nullptr;
    }
    auto store = std::make_unique<Store>();
    // The read-only flag applies to every provider, so memory and PKCS #7 stores can be opened
    // read-only too.
    store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
    if (provider == CERT_STORE_PROV_SYSTEM_W) {
        if (!pvPara) {
            *error = Status(E_INVALIDARG);
            return nullptr;
        }
        store->kind = Store::Kind::kSystem;
        *error = pal::cert::OpenSystemStore(store.get(), flags & CERT_SYSTEM_STORE_LOCATION_MASK,
                                            static_cast<LPCWSTR>(pvPara), store->readOnly,
                                            (flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0);
        // A failed system open has not gone through StoreRelease, so the key and any loaded
        // entries are freed here by hand; the unique_ptr then deletes the store.
        if (*error != ERROR_SUCCESS) {
            if (store->certificates) RegCloseKey(store->certificates);
            for (CertObject* object : store->entries) delete object;
            store->magic = 0;
            return nullptr;
        }
    } else if (provider == CERT_STORE_PROV_PKCS7) {
        const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvPara);
        // A null pointer is accepted only with a zero size; an empty blob goes on to the parser.
        if (!blob || (!blob->pbData && blob->cbData != 0)) {
            *error = Status(E_INVALIDARG);
            return nullptr;
        }
        std::vector<std::unique_ptr<CertObject>> certificates;
        const HRESULT hr = pal::cert::ParsePkcs7Certificates(blob->pbData, blob->cbData, &certificates);
        if (FAILED(hr)) {
            *error = Status(hr);
            return nullptr;
        }
        // AppendLocked needs the lock; each parsed certificate passes from its unique_ptr to the
        // store in PKCS #7 order.
        std::lock_guard<std::mutex> lock(pal::cert::Lock());
        for (auto& object : certificates) pal::cert::AppendLocked(store.get(), object.release());
    }
    // A memory store starts empty; the store's initial reference becomes the handle's.
    return store.release();
}

}  // namespace

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                         DWORD dwFlags, const void* pvPara) {
    (void)dwEncodingType;
    (void)hCryptProv;
    // The encoding type and provider handle are ignored; the last error is set only when no store
    // is returned.
    DWORD error = ERROR_SUCCESS;
    HCERTSTORE store = OpenStore(lpszStoreProvider, dwFlags, pvPara, &error);
    if (!store) Fail(error);
    return store;
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol) {
    // Opens the current user's system store named by szSubsystemProtocol.
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, hProv,
                         CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    // Closing a null handle succeeds with nothing to do.
    if (!hCertStore) return TRUE;
    Store* store = pal::cert::FromHandle(hCertStore);
    if (!store) {
        Fail(Status(E_INVALIDARG));
        return FALSE;
    }
    // A forced close would free contexts that callers still hold; it closes like any other.
    const bool pending = store->refs.load() > 1;
    pal::cert::StoreRelease(store);
    // With the check flag the store is still closed, and only the result reports that contexts
    // remain.
    if ((dwFlags & CERT_CLOSE_STORE_CHECK_FLAG) && pending) {
        Fail(Status(CRYPT_E_PENDING_CLOSE));
        return FALSE;
    }
    return TRUE;
}

BOOL CertControlStore(HCERTSTORE hCertStore, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara) {
    (void)dwFlags;
    (void)pvCtrlPara;
    if (!pal::cert::FromHandle(hCertStore)) {
        Fail(Status(E_INVALIDARG));
        return FALSE;
    }
    // Only commit is accepted, and it does nothing more, since system store changes reach the
    // registry during each add and delete.
    if (dwCtrlType != CERT_STORE_CTRL_COMMIT) {
        Fail(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

// The caller's reference to pPrevCertContext is consumed on every path, errors included, and the
// returned context carries a new reference.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
    Store* store = pal::cert::FromHandle(hCertStore);
    CertObject* prev = pal::cert::FromContext(pPrevCertContext);
    // A previous context from another store is rejected, but it is still released.
    if (!store || (pPrevCertContext && (!prev || prev->store != store))) {
        if (prev) pal::cert::Release(prev);
        Fail(Status(E_INVALIDARG));
        return nullptr;
    }
    CertObject* next = nullptr;
    {
        std::lock_guard<std::mutex> lock(pal::cert::Lock());
        next = NextLocked(store, prev);
    }
    // The previous context is released only after the lock scope has ended.
    if (prev) pal::cert::Release(prev);
    if (!next) {
        Fail(Status(CRYPT_E_NOT_FOUND));
        return nullptr;
    }
    return next->context();
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara,
                                          PCCERT_CONTEXT pPrevCertContext) {
    (void)dwCertEncodingType;
    (void)dwFindFlags;
    const CertObject* existing = nullptr;
    const CRYPT_HASH_BLOB* hash = nullptr;
    bool valid = pal::cert::FromHandle(hCertStore) != nullptr;
    if (dwFindType == CERT_FIND_SHA1_HASH) {
        hash = static_cast<const CRYPT_HASH_BLOB*>(pvFindPara);
        // An empty hash blob passes validation but can never match, since a match requires cbData
        // to be 20.
        valid = valid && hash && (hash->pbData || hash->cbData == 0);
    } else if (dwFindType == CERT_FIND_EXISTING) {
        existing = pal::cert::FromContext(static_cast<PCCERT_CONTEXT>(pvFindPara));
        valid = valid && existing;
    } else if (dwFindType != CERT_FIND_ANY) {
        valid = false;
    }
    if (!valid) {
        // An invalid request still consumes the previous context, as enumeration does.
        CertFreeCertificateContext(pPrevCertContext);
        Fail(Status(E_INVALIDARG));
        return nullptr;
    }
    PCCERT_CONTEXT context = pPrevCertContext;
    // Each enumeration step frees the context before it, so rejected candidates are released as
    // the scan moves on; the match keeps its reference and can be passed back to continue the
    // search.
    while ((context = CertEnumCertificatesInStore(hCertStore, context)) != nullptr) {
        CertObject* object = pal::cert::FromContext(context);
        bool match = true;
        if (hash) {
            std::lock_guard<std::mutex> lock(pal::cert::Lock());
            const BYTE* h = pal::cert::Sha1Locked(object);
            match = h && hash->cbData == 20 && std::memcmp(h, hash->pbData, 20) == 0;
        } else if (existing) {
            // Matching by encoded bytes finds a copy of the certificate in any store, not just the
            // given object.
            match = existing->encoded == object->encoded;
        }
        if (match) return context;
    }
    return nullptr;  // the enumeration set CRYPT_E_NOT_FOUND
}

namespace {

// Adds object (a fresh copy, owned here) under the disposition. Returns the last error; on success
// *result holds a new reference to the store's context.
DWORD AddLocked(Store* store, std::unique_ptr<CertObject> object, DWORD disposition, CertObject** result) {
    // The new copy's hash is needed to find a duplicate; without it the add fails with NTE_FAIL.
    const BYTE* sha1 = pal::cert::Sha1Locked(object.get());
    if (!sha1) return Status(NTE_FAIL);
    CertObject* present = FindByHashLocked(store, sha1);
    // In a system store, entries are keyed by thumbprint, so a present entry is replaced under any
    // disposition except NEW and USE_EXISTING; a memory store appends a duplicate under other
    // dispositions.
    const bool system = store->kind == Store::Kind::kSystem;

    if (present && disposition == CERT_STORE_ADD_NEW) return Status(CRYPT_E_EXISTS);
    if (present && disposition == CERT_STORE_ADD_USE_EXISTING) {
        // Snapshot for rolling back, so memory still matches the hive if the registry write fails.
        const std::vector<pal::SerializedProperty> before = present->properties;
        bool changed = false;
        // Merges only the properties the present entry lacks; values it already has win over the
        // new copy's.
        for (const pal::SerializedProperty& p : object->properties) {
            if (pal::cert::FindProperty(*present, p.id)) continue;
            present->properties.push_back(p);
            changed = true;
        }
        if (changed && system) {
            const DWORD err = pal::cert::PersistEntry(store, present, false);
            if (err != ERROR_SUCCESS) {
                present->properties = before;
                return err;
            }
        }
        pal::cert::AddRef(present);
        *result = present;
        return ERROR_SUCCESS;
    }
    if (present && (disposition == CERT_STORE_ADD_REPLACE_EXISTING || system)) {
        // The replacement takes the place (and, in a system store, the key) of the present one.
        CertObject* fresh = object.get();
        // Inheriting keyName and hiveSeq makes PersistEntry rewrite the same subkey and keep its
        // "Seq"; inheriting seq keeps the entry's place in enumeration.
        fresh->keyName = present->keyName;
        fresh->hiveSeq = present->hiveSeq;
        if (system) {
            const DWORD err = pal::cert::PersistEntry(store, fresh, false);
            if (err != ERROR_SUCCESS) return err;
        }
        fresh->store = store;
        fresh->inStore = true;
        fresh->seq = present->seq;
        fresh->block.context.hCertStore = store;
        *std::find(store->entries.begin(), store->entries.end(), present) = object.release();
        // The old entry survives only while callers still hold it, and then reads as no longer in
        // a store.
        DropMembershipLocked(present);
        pal::cert::AddRef(fresh);
        *result = fresh;
        return ERROR_SUCCESS;
    }
    if (system) {
        // The hive is written before the entry joins the store, so a failed write leaves the store
        // unchanged and the unique_ptr frees the copy.
        const DWORD err = pal::cert::PersistEntry(store, object.get(), true);
        if (err != ERROR_SUCCESS) return err;
    }
    CertObject* fresh = object.release();
    pal::cert::AppendLocked(store, fresh);
    // A second reference for the caller, beside the membership one.
    pal::cert::AddRef(fresh);
    *result = fresh;
    return ERROR_SUCCESS;
}

}  // namespace

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext) {
    if (ppStoreContext) *ppStoreContext = nullptr;
    Store* store = pal::cert::FromHandle(hCertStore);
    CertObject* source = pal::cert::FromContext(pCertContext);
    // The disposition must lie within the CERT_STORE_ADD_NEW to CERT_STORE_ADD_ALWAYS range.
    if (!store || !source || dwAddDisposition < CERT_STORE_ADD_NEW || dwAddDisposition > CERT_STORE_ADD_ALWAYS) {
        Fail(Status(E_INVALIDARG));
        return FALSE;
    }
    if (store->readOnly) {
        Fail(Status(E_ACCESSDENIED));
        return FALSE;
    }
    std::unique_ptr<CertObject> copy;
    // The store gets its own parsed copy of the encoding, never the caller's object.
    const HRESULT hr = pal::cert::ParseCertificate(source->encoded.data(), static_cast<DWORD>(source->encoded.size()), &copy);
    if (FAILED(hr)) {
        Fail(Status(hr));
        return FALSE;
    }
    CertObject* result = nullptr;
    DWORD err = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(pal::cert::Lock());
        // Properties are copied under the lock because the source may be an entry of a store
        // guarded by that same lock.
        copy->properties = source->properties;
        err = AddLocked(store, std::move(copy), dwAddDisposition, &result);
    }
    if (err != ERROR_SUCCESS) {
        Fail(err);
        return FALSE;
    }
    // The new reference either goes out through ppStoreContext or is dropped straight away.
    if (ppStoreContext) {
        *ppStoreContext = result->context();
    } else {
        pal::cert::Release(result);
    }
    return TRUE;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext) {
    if (ppCertContext) *ppCertContext = nullptr;
    // A failed create has already set the last error.
    PCCERT_CONTEXT context = CertCreateCertificateContext(dwCertEncodingType, pbCertEncoded, cbCertEncoded);
    if (!context) return FALSE;
    const BOOL ok = CertAddCertificateContextToStore(hCertStore, context, dwAddDisposition, ppCertContext);
    // The add's error is saved across the free so that freeing the temporary context cannot
    // overwrite it.
    const DWORD error = GetLastError();
    CertFreeCertificateContext(context);
    SetLastError(error);
    return ok;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
    // The caller's reference is consumed on every path that has a valid context, by the Release
    // below.
    CertObject* object = pal::cert::FromContext(pCertContext);
    if (!object) {
        Fail(Status(E_INVALIDARG));
        return FALSE;
    }
    DWORD err = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(pal::cert::Lock());
        Store* store = object->store;
        if (!store) {
            err = Status(E_INVALIDARG);
        } else if (!object->inStore) {
            // Already deleted through another reference: nothing left to do.
        } else if (store->readOnly) {
            err = Status(E_ACCESSDENIED);
        } else {
            // For a system store the registry subkey goes first; the entry leaves memory only if
            // that succeeds.
            if (store->kind == Store::Kind::kSystem) err = pal::cert::RemoveEntry(store, object);
            if (err == ERROR_SUCCESS) {
                store->entries.erase(std::find(store->entries.begin(), store->entries.end(), object));
                // The store's reference goes; the caller's keeps the object until below.
                object->inStore = false;
                // No zero check is needed: the caller's reference still keeps the count above
                // zero, and the Release below frees the object if it was the last.
                object->refs.fetch_sub(1, std::memory_order_acq_rel);
            }
        }
    }
    pal::cert::Release(object);
    if (err != ERROR_SUCCESS) {
        Fail(err);
        return FALSE;
    }
    return TRUE;
}
