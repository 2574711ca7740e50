// Internal: the object behind a PCCERT_CONTEXT and the store it may belong to.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pal/der_reader.h"
#include "pal/wincrypt_cert.h"

namespace pal::cert {

class Store;
struct CertObject;

constexpr std::uint32_t kContextMagic = 0x43455254;  // "CERT"

// Standard layout, so that the CERT_CONTEXT the caller sees converts back to its block.
struct ContextBlock {
    CERT_CONTEXT context;
    std::uint32_t magic;
    CertObject* owner;
};
static_assert(std::is_standard_layout_v<ContextBlock>);

// One certificate: its own copy of the DER encoding, the decoded CERT_INFO pointing into it,
// and its properties. Reference counted; a context that belongs to a store also holds the store
// (see Store), so the store outlives every context of it that is still held.
struct CertObject {
    ContextBlock block{};
    CERT_INFO info{};
    std::atomic<long> refs{1};

    std::vector<BYTE> encoded;
    std::vector<BYTE> serial;            // least significant byte first
    // The OID texts CERT_INFO points to, each ended by a NUL, in one buffer rather than a string
    // each: a store loads thousands of certificates at once.
    std::string oidText;
    std::vector<CERT_EXTENSION> extensions;
    der::Element subjectPublicKeyInfo;   // the whole encoded SubjectPublicKeyInfo

    // Properties in their serialized form and order, the certificate record (32) excluded.
    std::vector<SerializedProperty> properties;

    // Store membership, guarded by the certificate lock.
    Store* store = nullptr;      // set once the object joins a store; kept after it leaves
    bool inStore = false;
    std::uint64_t seq = 0;       // position in the store's order
    std::uint64_t hiveSeq = 0;   // the "Seq" value of a system store entry (0: none)
    std::u16string keyName;      // a system store entry's key below "Certificates"

    bool hasSha1 = false;        // guarded by the certificate lock
    BYTE sha1[20] = {};

    PCCERT_CONTEXT context() const { return &block.context; }
};

// The one lock of the certificate layer: store contents, properties, cached hashes.
std::mutex& Lock();

// Parses a DER certificate into a new object (refs 1, no store). Returns ERROR_SUCCESS-like 0 or
// the CryptoAPI status for the last error.
HRESULT ParseCertificate(const BYTE* data, DWORD size, std::unique_ptr<CertObject>* out);
// The same over bytes the object takes over as its encoding.
HRESULT ParseCertificate(std::vector<BYTE> encoded, std::unique_ptr<CertObject>* out);

// The object of a context handed out by this layer, or null for a foreign or stale pointer.
CertObject* FromContext(PCCERT_CONTEXT context);

void AddRef(CertObject* object);
void Release(CertObject* object);

// SHA-1 of the encoding, computed once. Call with the lock held.
const BYTE* Sha1Locked(CertObject* object);
// SHA-1 (20 bytes) and MD5 (16 bytes) of data into out; false when the digest fails.
bool Sha1(const BYTE* data, std::size_t size, BYTE* out);
bool Md5(const BYTE* data, std::size_t size, BYTE* out);

const SerializedProperty* FindProperty(const CertObject& object, DWORD id);
// Sets (value non-null) or removes a property, keeping the order of the others.
void PutProperty(CertObject& object, DWORD id, const std::vector<BYTE>* value);

// The last error for a DER reader failure.
DWORD DerErrorToLastError(der::Error error);

}  // namespace pal::cert
