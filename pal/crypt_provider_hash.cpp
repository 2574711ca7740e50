// Hash objects and signing, dispatched to the provider modules.
#include "pal/crypt_provider_dispatch.h"

using pal::csp::Call;
using pal::csp::CryptHandleTable;
using pal::csp::HandleKind;
using pal::csp::HashObject;
using pal::csp::kBadKeyOrHashHandle;
using pal::csp::kBadProvHandle;
using pal::csp::Report;

// The provider handle is checked before the output pointer, and an optional key must come from the
// very same context object, not merely the same provider, or NTE_BAD_KEY results.
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
    auto context = CryptHandleTable::Instance().LookupContext(hProv);
    if (!context) return Report(kBadProvHandle);
    if (!phHash) return Report(ERROR_INVALID_PARAMETER);
    *phHash = 0;
    NPQ_PROV_KEY key = nullptr;
    // Holding the key object keeps the module key alive through CreateHash even if another thread
    // destroys its handle meanwhile.
    std::shared_ptr<pal::csp::KeyObject> keyObject;
    if (hKey) {
        keyObject = CryptHandleTable::Instance().LookupKey(hKey);
        if (!keyObject) return Report(kBadKeyOrHashHandle);
        if (keyObject->context != context) return Report(static_cast<DWORD>(NTE_BAD_KEY));
        key = keyObject->key;
    }
    NPQ_PROV_HASH hash = nullptr;
    DWORD err = Call(*context, &NPQ_PROVIDER_FUNCTIONS::CreateHash, Algid, key, dwFlags, &hash);
    if (err != ERROR_SUCCESS) return Report(err);
    auto object = std::make_shared<HashObject>();
    object->context = context;
    object->hash = hash;
    // If the table is full, object is released here and its destructor destroys the module hash
    // again.
    HCRYPTHASH handle = CryptHandleTable::Instance().Insert(HandleKind::Hash, std::move(object));
    if (!handle) return Report(static_cast<DWORD>(NTE_NO_MEMORY));
    *phHash = handle;
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    auto hash = CryptHandleTable::Instance().LookupHash(hHash);
    if (!hash) return Report(kBadKeyOrHashHandle);
    // A null buffer is accepted only with a zero length.
    if (!pbData && dwDataLen) return Report(ERROR_INVALID_PARAMETER);
    return Report(Call(*hash->context, &NPQ_PROVIDER_FUNCTIONS::HashData, hash->hash, pbData, dwDataLen, dwFlags));
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    auto hash = CryptHandleTable::Instance().LookupHash(hHash);
    if (!hash) return Report(kBadKeyOrHashHandle);
    // pbData may be null; the module receives it and the length pointer as given.
    if (!pdwDataLen) return Report(ERROR_INVALID_PARAMETER);
    return Report(Call(*hash->context, &NPQ_PROVIDER_FUNCTIONS::GetHashParam, hash->hash, dwParam, pbData,
                       pdwDataLen, dwFlags));
}

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    auto hash = CryptHandleTable::Instance().LookupHash(hHash);
    if (!hash) return Report(kBadKeyOrHashHandle);
    if (!pbData) return Report(ERROR_INVALID_PARAMETER);
    // The call carries no length: a hash value is as long as the object's digest.
    if (dwParam != HP_HASHVAL) return Report(static_cast<DWORD>(NTE_BAD_TYPE));
    // The digest size is queried first and passed as the length of pbData; for example, a 20-byte
    // digest makes SetHashParam read 20 bytes.
    DWORD hashSize = 0;
    DWORD sizeLen = sizeof(hashSize);
    DWORD err = Call(*hash->context, &NPQ_PROVIDER_FUNCTIONS::GetHashParam, hash->hash, HP_HASHSIZE,
                     reinterpret_cast<BYTE*>(&hashSize), &sizeLen, DWORD{0});
    if (err != ERROR_SUCCESS) return Report(err);
    return Report(
        Call(*hash->context, &NPQ_PROVIDER_FUNCTIONS::SetHashParam, hash->hash, dwParam, pbData, hashSize, dwFlags));
}

// Remove invalidates the handle at once; the module hash is destroyed when the last reference
// drops, which may be after a concurrent call on it finishes.
BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    return Report(CryptHandleTable::Instance().Remove(HandleKind::Hash, hHash) ? ERROR_SUCCESS : kBadKeyOrHashHandle);
}

BOOL CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                    DWORD* pdwSigLen) {
    (void)szDescription;
    // The description is ignored; a null pbSignature is passed through to the module along with
    // the length pointer, which must be present.
    auto hash = CryptHandleTable::Instance().LookupHash(hHash);
    if (!hash) return Report(kBadKeyOrHashHandle);
    if (!pdwSigLen) return Report(ERROR_INVALID_PARAMETER);
    return Report(Call(*hash->context, &NPQ_PROVIDER_FUNCTIONS::SignHash, hash->hash, dwKeySpec, dwFlags, pbSignature,
                       pdwSigLen));
}
