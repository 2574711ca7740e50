// The crypto library's digests under CryptoAPI hash algorithm ids.
#include "pal/crypt_digest.h"

#include <openssl/evp.h>

namespace pal {

const EVP_MD* DigestForAlgId(ALG_ID algId) {
    switch (algId) {
    case CALG_MD5:
        return EVP_md5();
    case CALG_SHA1:
        return EVP_sha1();
    case CALG_SHA_256:
        return EVP_sha256();
    case CALG_SHA_384:
        return EVP_sha384();
    case CALG_SHA_512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

BOOL DigestData(ALG_ID algId, const BYTE* pbData, DWORD cbData, BYTE* pbDigest, DWORD* pcbDigest) {
    const EVP_MD* md = DigestForAlgId(algId);
    if (!md || (!pbData && cbData) || !pbDigest || !pcbDigest) {
        SetLastError(static_cast<DWORD>(md ? E_INVALIDARG : NTE_BAD_ALGID));
        return FALSE;
    }
    const DWORD size = static_cast<DWORD>(EVP_MD_get_size(md));
    if (size > *pcbDigest) {
        *pcbDigest = size;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    unsigned int written = 0;
    // One pass over the caller's bytes, no copy; empty data hashes as the empty string.
    if (EVP_Digest(cbData ? pbData : reinterpret_cast<const BYTE*>(""), cbData, pbDigest, &written, md, nullptr) != 1) {
        SetLastError(static_cast<DWORD>(NTE_FAIL));
        return FALSE;
    }
    *pcbDigest = written;
    return TRUE;
}

}  // namespace pal
