/*
 * Runs the data, value and signing protocol around a HashState. Once the value has been read into
 * a buffer, set, or turned into a digest for signing, closed_ refuses further data. The exported
 * entries treat the handle as the HashObject itself and run each call under Guard, so no exception
 * crosses them.
 */
#include "providers/soft/hash_object.h"

#include "pal/wincrypt_prov.h"

namespace npq::soft {

DWORD HashObject::AddData(const BYTE* data, DWORD size, DWORD flags) {
    if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
    if (closed_) return static_cast<DWORD>(NTE_BAD_HASH_STATE);
    // Zero-length data never reaches the state, so a null pointer with size 0 is accepted.
    return size ? state_->Update(data, size) : ERROR_SUCCESS;
}

DWORD HashObject::GetParam(DWORD param, BYTE* data, DWORD* size, DWORD flags) {
    if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
    switch (param) {
    case HP_ALGID:
        return CopyDword(algId_, data, size);
    case HP_HASHSIZE:
        return CopyDword(state_->Size(), data, size);
    case HP_HASHVAL: {
        // The size protocol first: a size query or a short buffer must not end the data.
        const DWORD needed = state_->Size();
        if (!data) return CopyOut(nullptr, needed, nullptr, size);
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        Bytes value;
        // A value set through HP_HASHVAL takes precedence over the digest of the data.
        if (valueSet_)
            value = value_;
        else if (DWORD err = state_->Value(&value))
            return err;
        closed_ = true;
        return CopyOut(value.data(), value.size(), data, size);
    }
    default:
        return static_cast<DWORD>(NTE_BAD_TYPE);
    }
}

DWORD HashObject::SetParam(DWORD param, const BYTE* data, DWORD size, DWORD flags) {
    if (param != HP_HASHVAL) return static_cast<DWORD>(NTE_BAD_TYPE);
    if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
    // The value must be exactly the hash size, e.g. 32 bytes for SM3.
    if (!data || size != state_->Size()) return static_cast<DWORD>(NTE_BAD_LEN);
    value_.assign(data, data + size);
    valueSet_ = true;
    closed_ = true;
    // A pending signature of the old digest is dropped, so the next Sign signs the new value.
    signature_.clear();
    return ERROR_SUCCESS;
}

DWORD HashObject::DigestFor(DWORD keySpec, Bytes* digest) {
    if (valueSet_) {
        *digest = value_;
    } else if (DWORD err = state_->ValueForKey(keySpec, digest)) {
        return err;
    }
    closed_ = true;
    return ERROR_SUCCESS;
}

DWORD HashObject::Sign(DWORD keySpec, DWORD flags, BYTE* data, DWORD* size, const Signer& sign) {
    if (flags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
    // A new signature is made when none is pending or when the pending one was made for another
    // key spec.
    if (signature_.empty() || signedSpec_ != keySpec) {
        Bytes signature;
        if (DWORD err = sign(&signature)) return err;
        signature_ = std::move(signature);
        signedSpec_ = keySpec;
    }
    DWORD err = CopyOut(signature_.data(), signature_.size(), data, size);
    if (err == ERROR_SUCCESS && data) signature_.clear();  // the next call signs anew
    return err;
}

namespace {

HashObject* AsHash(NPQ_PROV_HASH hash) { return reinterpret_cast<HashObject*>(hash); }

}  // namespace

uint32_t HashObjectData(NPQ_PROV_CTX, NPQ_PROV_HASH hash, const uint8_t* data, uint32_t size, uint32_t flags) {
    return Guard([&]() -> DWORD { return AsHash(hash)->AddData(data, size, flags); });
}

uint32_t HashObjectGetParam(NPQ_PROV_CTX, NPQ_PROV_HASH hash, uint32_t param, uint8_t* data, uint32_t* size,
                            uint32_t flags) {
    return Guard([&]() -> DWORD { return AsHash(hash)->GetParam(param, data, size, flags); });
}

uint32_t HashObjectSetParam(NPQ_PROV_CTX, NPQ_PROV_HASH hash, uint32_t param, const uint8_t* data, uint32_t size,
                            uint32_t flags) {
    return Guard([&]() -> DWORD { return AsHash(hash)->SetParam(param, data, size, flags); });
}

uint32_t HashObjectDestroy(NPQ_PROV_CTX, NPQ_PROV_HASH hash) {
    // Only the object is freed here; the handle must not be used afterwards.
    delete AsHash(hash);
    return ERROR_SUCCESS;
}

}  // namespace npq::soft
