/*
 * Hashes a buffer through the system provider's verification context into the caller's buffer, and
 * reports the needed size when that buffer is too small.
 */
#include "pal/crypt_digest.h"

#include "pal/win/crypt_context.h"

namespace pal {

BOOL DigestData(ALG_ID algId, const BYTE* pbData, DWORD cbData, BYTE* pbDigest, DWORD* pcbDigest) {
    if ((!pbData && cbData) || !pbDigest || !pcbDigest) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    // Declared before the hash, so the hash is destroyed first.
    win::ProviderHandle prov;
    win::HashHandle hash;
    if (!win::AcquireVerifyContext(&prov) || !CryptCreateHash(prov.value, algId, 0, 0, &hash.value) ||
        !CryptHashData(hash.value, pbData, cbData, 0))
        return FALSE;
    DWORD size = 0, sizeBytes = sizeof size;
    if (!CryptGetHashParam(hash.value, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeBytes, 0)) return FALSE;
    // For example, a 20-byte buffer for a 32-byte digest leaves *pcbDigest at 32.
    if (*pcbDigest < size) {
        *pcbDigest = size;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    return CryptGetHashParam(hash.value, HP_HASHVAL, pbDigest, pcbDigest, 0);
}

}  // namespace pal
