/*
 * Checks signatures against a certificate's public key on Windows. The RSA path imports the key
 * into a verification context of the system's provider. It loads the caller's precomputed digest
 * into a hash object and lets the provider verify a byte-reversed copy of the signature. The SM2
 * path hands the certificate's public-key info to sm2::VerifyWithKeyInfo. Every failure returns
 * FALSE with the thread's last error set.
 */
#include <algorithm>
#include <vector>

#include "pal/sm2_verify.h"
#include "pal/wincrypt_encode.h"
#include "pal/win/crypt_context.h"

namespace pal {

BOOL VerifyRsaDigestSignature(PCCERT_CONTEXT pCertContext, ALG_ID hashAlgId, const BYTE* pbDigest, DWORD cbDigest,
                              const BYTE* pbSignature, DWORD cbSignature) {
    if (!pCertContext || !pbDigest || !pbSignature) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    win::ProviderHandle prov;
    win::KeyHandle key;
    win::HashHandle hash;
    if (!win::AcquireVerifyContext(&prov) ||
        !CryptImportPublicKeyInfo(prov.value, X509_ASN_ENCODING,
                                  &pCertContext->pCertInfo->SubjectPublicKeyInfo, &key.value) ||
        !CryptCreateHash(prov.value, hashAlgId, 0, 0, &hash.value))
        return FALSE;
    DWORD size = 0, sizeBytes = sizeof size;
    if (!CryptGetHashParam(hash.value, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeBytes, 0)) return FALSE;
    // The hash object's algorithm fixes the digest length, so a mismatch is refused before the
    // digest is set: a CALG_SHA_256 object reports 32, and a 20-byte digest gets NTE_BAD_HASH.
    if (size != cbDigest) {
        SetLastError(static_cast<DWORD>(NTE_BAD_HASH));
        return FALSE;
    }
    if (!CryptSetHashParam(hash.value, HP_HASHVAL, pbDigest, 0)) return FALSE;
    // CryptoAPI keeps signatures least significant byte first.
    std::vector<BYTE> reversed(pbSignature, pbSignature + cbSignature);
    std::reverse(reversed.begin(), reversed.end());
    return CryptVerifySignatureW(hash.value, reversed.data(), cbSignature, key.value, nullptr, 0);
}

// Windows' own providers know no SM2, and the module imports only system DLLs: the check is our own.
BOOL VerifySm2Signature(PCCERT_CONTEXT pCertContext, const BYTE* pbData, DWORD cbData, const BYTE* pbSignature,
                        DWORD cbSignature) {
    // A null data pointer is accepted only with a zero length, so an empty message can still be
    // checked.
    if (!pCertContext || !pCertContext->pCertInfo || (!pbData && cbData) || !pbSignature) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    const HRESULT hr = sm2::VerifyWithKeyInfo(pCertContext->pCertInfo->SubjectPublicKeyInfo, pbData, cbData,
                                              pbSignature, cbSignature);
    // A failing HRESULT from the SM2 check becomes the last error unchanged.
    if (FAILED(hr)) {
        SetLastError(static_cast<DWORD>(hr));
        return FALSE;
    }
    return TRUE;
}

}  // namespace pal
