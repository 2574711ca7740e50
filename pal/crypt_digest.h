// The crypto library's digest for a CryptoAPI hash algorithm id, shared by the software RSA
// provider and the signature check, so that both hash with the same table. Kept apart from the
// encoder's header, whose structure names clash with OpenSSL's.
#pragma once

#ifdef _WIN32
#include "pal/wincrypt_base.h"

namespace pal {
// The digest of algId over the data, computed by the system's RSA/AES provider in a verification
// context, into pbDigest (*pcbDigest bytes of room; on success the digest's size). FALSE with the
// provider's error (NTE_BAD_ALGID for an id it does not know), ERROR_MORE_DATA (and the size
// needed) when the room is short, E_INVALIDARG for a null pointer.
BOOL DigestData(ALG_ID algId, const BYTE* pbData, DWORD cbData, BYTE* pbDigest, DWORD* pcbDigest);
}  // namespace pal
#else

#include "pal/wincrypt_base.h"

struct evp_md_st;  // OpenSSL's EVP_MD

namespace pal {

// CALG_MD5, CALG_SHA1, CALG_SHA_256, CALG_SHA_384 and CALG_SHA_512; null for any other id.
const evp_md_st* DigestForAlgId(ALG_ID algId);

// The digest of algId over the data, computed by the crypto library in one pass, into pbDigest
// (*pcbDigest bytes of room; on success the digest's size). FALSE with NTE_BAD_ALGID for an id
// outside the table above, ERROR_MORE_DATA (and the size needed) when the room is short,
// E_INVALIDARG for a null pointer.
BOOL DigestData(ALG_ID algId, const BYTE* pbData, DWORD cbData, BYTE* pbDigest, DWORD* pcbDigest);

}  // namespace pal
#endif  // _WIN32
