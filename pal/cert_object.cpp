/*
 * Turns a PCCERT_CONTEXT back into its certificate object, and manages that object's lifetime,
 * cached SHA-1 and property list. FromContext trusts a context only when its block carries
 * kContextMagic and an owner. AddRef and Release count references on the object, and each
 * reference to a store member also counts a reference on its store. The cached hash and the
 * properties are read and changed under the single mutex returned by Lock.
 */
#include "pal/cert_object.h"

#include <openssl/evp.h>

#include "pal/cert_store.h"

namespace pal::cert {

// The mutex is a function-local static, so it is built on first use whatever order the static
// initializers of different files run in.
std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

CertObject* FromContext(PCCERT_CONTEXT context) {
    if (!context) return nullptr;
    const auto* block = reinterpret_cast<const ContextBlock*>(context);
    if (block->magic != kContextMagic || !block->owner) return nullptr;
    return block->owner;
}

void AddRef(CertObject* object) {
    object->refs.fetch_add(1, std::memory_order_relaxed);
    if (object->store) StoreAddRef(object->store);
}

void Release(CertObject* object) {
    // The store is read before the decrement because the decrement may delete the object; the
    // store reference taken by the matching AddRef is dropped afterwards in every case.
    Store* store = object->store;
    if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        object->block.magic = 0;
        delete object;
    }
    if (store) StoreRelease(store);
}

bool Sha1(const BYTE* data, std::size_t size, BYTE* out) {
    return EVP_Digest(data, size, out, nullptr, EVP_sha1(), nullptr) == 1;
}

bool Md5(const BYTE* data, std::size_t size, BYTE* out) {
    return EVP_Digest(data, size, out, nullptr, EVP_md5(), nullptr) == 1;
}

const BYTE* Sha1Locked(CertObject* object) {
    // hasSha1 is set only after a digest succeeds, so a failed digest is tried again on the next
    // call instead of leaving a zero hash cached.
    if (!object->hasSha1) {
        if (!Sha1(object->encoded.data(), object->encoded.size(), object->sha1)) return nullptr;
        object->hasSha1 = true;
    }
    return object->sha1;
}

const SerializedProperty* FindProperty(const CertObject& object, DWORD id) {
    for (const SerializedProperty& p : object.properties)
        if (p.id == id) return &p;
    return nullptr;
}

void PutProperty(CertObject& object, DWORD id, const std::vector<BYTE>* value) {
    // Each id appears at most once in the list, so the first match is the only match and the loop
    // returns right after updating or erasing it.
    for (auto it = object.properties.begin(); it != object.properties.end(); ++it) {
        if (it->id != id) continue;
        if (value) {
            it->value = *value;
        } else {
            object.properties.erase(it);
        }
        return;
    }
    // A new id is appended at the end, so the serialized order of the properties already present
    // does not change.
    if (value) object.properties.push_back(SerializedProperty{id, 1, *value});
}

}  // namespace pal::cert
