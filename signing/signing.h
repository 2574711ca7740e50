// PKCS#7 SignedData over data bytes: RSA through the certificate's provider, SM2 through the
// provider of a key-container certificate. Results are one line of Base64 in a new BSTR that the
// caller releases with SysFreeString.
#pragma once

#include "certs/unregistered_cert.h"
#include "pal/types.h"
#include "pal/wincrypt_base.h"
#include "pal/wincrypt_cert.h"

// RSA: hash with uHashAlgorithm (CALG_SHA1 or CALG_SHA_256) and sign with the certificate's key.
// S_OK and *pbstrSignature, or a status (NTE_BAD_ALGID for another algorithm).
HRESULT SignBinaryData(PCCERT_CONTEXT& pSignCertContext, const BYTE* pbData, DWORD cbData,
                       ALG_ID uHashAlgorithm, BOOL bAttach, BSTR* pbstrSignature);

// SM2 with SM3 through the certificate's provider and container; pszSignatureOID is the signature
// algorithm OID written into the SignerInfo ("1.2.156.10197.1.301.1").
HRESULT SM2SignBinaryDatabyUnregisteredCert(const UNREGISTERED_CERT_CONTEXT* pUnregisteredCertContext,
                                            const BYTE* pbData, DWORD cbData, BOOL bAttach,
                                            LPCSTR pszSignatureOID, BSTR* pbstrSignature);
