// Internal: certificate stores. A store is reference counted: the open handle holds one
// reference and every context of it that a caller holds holds one more, so closing the handle
// while contexts are held keeps the store (and its entries) alive until the last is freed.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "pal/cert_object.h"
#include "pal/registry.h"

namespace pal::cert {

constexpr std::uint32_t kStoreMagic = 0x53544F52;  // "STOR"

class Store {
public:
    enum class Kind { kMemory, kSystem };

    std::uint32_t magic = kStoreMagic;
    std::atomic<long> refs{1};
    Kind kind = Kind::kMemory;
    bool readOnly = false;

    // Guarded by the certificate lock. Sorted by CertObject::seq; each holds a membership
    // reference on its object.
    std::vector<CertObject*> entries;
    std::uint64_t nextSeq = 1;

    // System stores: the open "...\<name>\Certificates" key (null for a read-only store whose
    // key does not exist) and the highest "Seq" value seen.
    HKEY certificates = nullptr;
    std::uint64_t maxHiveSeq = 0;
    // The current user's "MY" store: where a context without a key property would be looked up.
    bool currentUserMy = false;
};

// The store behind a handle, or null for one that is not a store.
Store* FromHandle(HCERTSTORE handle);
void StoreAddRef(Store* store);
void StoreRelease(Store* store);

// Makes object (refs 1, owned by the caller) an entry of store at the end of its order, taking
// a membership reference. Lock held.
void AppendLocked(Store* store, CertObject* object);

// System store persistence. Each returns ERROR_SUCCESS or a Windows error number.
DWORD OpenSystemStore(Store* store, DWORD location, LPCWSTR name, bool readOnly, bool openExisting);
DWORD PersistEntry(Store* store, CertObject* object, bool newEntry);
DWORD RemoveEntry(Store* store, CertObject* object);

// Whether the context is an entry of a current user's "MY" store, whose properties are then
// those of that store's entry.
bool InCurrentUserMyStore(PCCERT_CONTEXT context);

// The certificates of a DER PKCS #7 SignedData, in order; a CryptoAPI status for the last error.
HRESULT ParsePkcs7Certificates(const BYTE* data, DWORD size, std::vector<std::unique_ptr<CertObject>>* out);

}  // namespace pal::cert
