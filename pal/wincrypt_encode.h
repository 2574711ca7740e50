// Object encoding (CryptEncodeObject) for the PKCS #7 pieces the signature encoders ask the
// platform for, and the public-key check of an RSA signature. Names, values and structures follow
// the Windows CryptoAPI; WCHAR is char16_t. Every function sets the thread's last error on failure.
#pragma once

#ifdef _WIN32
#include "pal/wincrypt_cert.h"  // the system's CryptEncodeObject

namespace pal {
// Checks an RSASSA-PKCS1-v1_5 signature (most significant byte first) over a digest of hashAlgId
// with the certificate's public key, imported into a verification context of the system's RSA
// provider. TRUE when it verifies; otherwise FALSE with the provider's last error
// (NTE_BAD_SIGNATURE, NTE_BAD_ALGID...).
BOOL VerifyRsaDigestSignature(PCCERT_CONTEXT pCertContext, ALG_ID hashAlgId, const BYTE* pbDigest, DWORD cbDigest,
                              const BYTE* pbSignature, DWORD cbSignature);
// Checks an SM2 signature r || s (64 bytes, each half most significant byte first) over the data
// with the certificate's public key: SM3 over Z || data, Z from the identity 1234567812345678.
// Windows has no SM2 of its own, so the check is pal/sm2_verify's. TRUE when it verifies;
// otherwise FALSE with NTE_BAD_SIGNATURE, NTE_BAD_PUBLIC_KEY when the certificate's key is not an
// SM2 key, E_INVALIDARG for a missing argument.
BOOL VerifySm2Signature(PCCERT_CONTEXT pCertContext, const BYTE* pbData, DWORD cbData, const BYTE* pbSignature,
                        DWORD cbSignature);
}  // namespace pal
#else

#include <cstdint>

#include "pal/wincrypt_cert.h"

#define PKCS_ATTRIBUTE (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(22)))
#define PKCS_CONTENT_INFO (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(33)))
#define X509_ALGORITHM_IDENTIFIER (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(74)))
#define PKCS7_SIGNER_INFO (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(500)))

constexpr HRESULT CRYPT_E_BAD_ENCODE = MakeHresult(0x80092002);
constexpr HRESULT CRYPT_E_ASN1_LARGE = MakeHresult(0x80093105);

using CRYPT_ATTR_BLOB = CRYPT_DATA_BLOB;
using CRYPT_DER_BLOB = CRYPT_DATA_BLOB;

struct CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    CRYPT_ATTR_BLOB* rgValue;  // each value one complete DER element
};
using PCRYPT_ATTRIBUTE = CRYPT_ATTRIBUTE*;

struct CRYPT_ATTRIBUTES {
    DWORD cAttr;
    PCRYPT_ATTRIBUTE rgAttr;
};

struct CRYPT_CONTENT_INFO {
    LPSTR pszObjId;
    CRYPT_DER_BLOB Content;  // one complete DER element, or empty for no content
};

struct CMSG_SIGNER_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Issuer;                // DER Name
    CRYPT_INTEGER_BLOB SerialNumber;      // least significant byte first, as CERT_INFO holds it
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    CRYPT_DATA_BLOB EncryptedHash;        // written as given
    CRYPT_ATTRIBUTES AuthAttrs;
    CRYPT_ATTRIBUTES UnauthAttrs;
};
using PCMSG_SIGNER_INFO = CMSG_SIGNER_INFO*;

// Encodes one structure as DER:
// - PKCS_ATTRIBUTE (CRYPT_ATTRIBUTE): SEQUENCE { OID, SET OF values } with the values in DER
//   order; no values give the empty SET 31 00.
// - X509_ALGORITHM_IDENTIFIER (CRYPT_ALGORITHM_IDENTIFIER): SEQUENCE { OID, parameters }; empty
//   parameters are written as NULL (05 00).
// - X509_OCTET_STRING (CRYPT_DATA_BLOB): OCTET STRING of the bytes (empty allowed).
// - PKCS_CONTENT_INFO (CRYPT_CONTENT_INFO): SEQUENCE { OID, [0] EXPLICIT content }; the [0] is
//   left out for empty content.
// - PKCS7_SIGNER_INFO (CMSG_SIGNER_INFO): the PKCS #7 SignerInfo; algorithm identifiers as above
//   (NULL for empty parameters), attributes as [0] and [1] IMPLICIT SETs when present.
// Size protocol as Windows: a null pbEncoded asks the size; a buffer shorter than the encoding
// gives ERROR_MORE_DATA with the size needed in *pcbEncoded; on success *pcbEncoded is the bytes
// written. An encoding type without X509_ASN_ENCODING or PKCS_7_ASN_ENCODING, or a null argument:
// E_INVALIDARG; an unknown structure type: ERROR_FILE_NOT_FOUND; an OID text that is not dotted
// decimal with at least two arcs: CRYPT_E_BAD_ENCODE; an encoding of 4 GiB or more:
// CRYPT_E_ASN1_LARGE.
BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, BYTE* pbEncoded,
                       DWORD* pcbEncoded);

constexpr DWORD CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT = 2;
constexpr DWORD CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT = 2;

// Whether the issuer's public key verifies the subject certificate's signature (RSA, EC and SM2
// keys, by the crypto library). Only certificate contexts as subject and issuer are supported
// (E_INVALIDARG otherwise); hCryptProv, dwFlags and pvExtra are ignored. FALSE with
// NTE_BAD_SIGNATURE when the signature does not verify.
BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, DWORD dwSubjectType,
                                       void* pvSubject, DWORD dwIssuerType, void* pvIssuer, DWORD dwFlags,
                                       void* pvExtra);

namespace pal {

// Checks an RSASSA-PKCS1-v1_5 signature (most significant byte first) over a digest of hashAlgId
// (CALG_SHA1, CALG_SHA_256, CALG_SHA_384, CALG_SHA_512, CALG_MD5) with the certificate's public
// key, by the crypto library itself, not by any provider. TRUE when it verifies; otherwise FALSE
// with NTE_BAD_SIGNATURE, NTE_BAD_ALGID for another algorithm, NTE_BAD_PUBLIC_KEY when the
// certificate's key is not RSA.
BOOL VerifyRsaDigestSignature(PCCERT_CONTEXT pCertContext, ALG_ID hashAlgId, const BYTE* pbDigest, DWORD cbDigest,
                              const BYTE* pbSignature, DWORD cbSignature);

// Checks an SM2 signature r || s (64 bytes, each half most significant byte first) over the data
// with the certificate's public key: SM3 over Z || data, Z from the identity 1234567812345678, by
// the crypto library itself. TRUE when it verifies; otherwise FALSE with NTE_BAD_SIGNATURE,
// NTE_BAD_PUBLIC_KEY when the certificate's key is not an SM2 key.
BOOL VerifySm2Signature(PCCERT_CONTEXT pCertContext, const BYTE* pbData, DWORD cbData, const BYTE* pbSignature,
                        DWORD cbSignature);

}  // namespace pal
#endif  // _WIN32
