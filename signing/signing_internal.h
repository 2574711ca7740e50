// The pieces of the PKCS #7 encoders: the tag-length-value builder, the RSA and SM2 steps and the
// assembly they share. Internal to signing/. Every buffer handed out is a new[] array the caller
// releases with delete[].
#pragma once

#include <cstddef>
#include <memory>

#include "certs/cert_handles.h"
#include "certs/unregistered_cert.h"
#include "pal/types.h"
#include "pal/wincrypt_base.h"
#include "pal/wincrypt_cert.h"
#include "pal/wincrypt_encode.h"

class TraceHelper;

// Flags value of the one-line Base64 result.
constexpr DWORD SIGNING_BASE64_FLAGS = 0x2;

// One identifier octet of the accepted table around a copy of the content (at least 1 byte).
// E_FAIL for another octet or empty content, E_OUTOFMEMORY.
HRESULT ASN1Encode(BYTE bTag, const BYTE* pbContent, DWORD cbContent, BYTE** ppbEncoded, DWORD* pcbEncoded);
// The DER length octets of cbLength (1 to 5 of them); E_FAIL for 0, E_OUTOFMEMORY.
HRESULT CalculateASNValueLength(DWORD cbLength, BYTE** ppbLength, DWORD* pcbLength);

// The digest and signature OIDs of a provider hash algorithm; false for one outside the table.
bool GetAlgorithmIdentifiers(ALG_ID uHashAlgorithm, LPCSTR* ppszDigestOID, LPCSTR* ppszSignatureOID);
// Hashes and signs through the provider that holds the certificate's key and checks the result
// with the certificate's public key over the data's digest computed here; the signature most
// significant byte first.
HRESULT CalculateHashandSign(PCCERT_CONTEXT& pSignCertContext, const BYTE* pbData, DWORD cbData,
                             ALG_ID uHashAlgorithm, BYTE** ppbSignature, DWORD* pcbSignature);
// The platform's DER encoding of one structure in a new buffer: size query, then the encoding.
HRESULT EncodeObject(LPCSTR lpszStructType, const void* pvStructInfo, BYTE** ppbEncoded, DWORD* pcbEncoded);
// The RSA SignedData as Base64 text in a new BSTR; *pcchSignature its length in characters.
HRESULT EncapsulatePKCS7(const BYTE* pbData, DWORD cbData, PCCERT_CONTEXT& pSignCertContext, LPCSTR pszDigestOID,
                         LPCSTR pszSignatureOID, const BYTE* pbSignature, DWORD cbSignature, BOOL bAttach,
                         DWORD dwBase64Flags, BSTR* pbstrSignature, DWORD* pcchSignature);

// The raw 64-byte SM2 signature from the container's provider, r and s most significant byte first.
HRESULT SM2CalculateHashandSignbyUnregisteredCert(const UNREGISTERED_CERT_CONTEXT* pUnregisteredCertContext,
                                                  const BYTE* pbData, DWORD cbData, BYTE** ppbSignature,
                                                  DWORD* pcbSignature);
// OCTET STRING { SEQUENCE { INTEGER r, INTEGER s } } with r and s as minimal INTEGERs.
HRESULT SM2EncodeRawSignature(const BYTE* pbRawSignature, DWORD cbRawSignature, BYTE** ppbSignature,
                              DWORD* pcbSignature);
// SEQUENCE { OID, NULL }.
HRESULT SM2EncodeOID(LPCSTR pszObjId, BYTE** ppbEncoded, DWORD* pcbEncoded);
// The SignerInfo without attributes, built here rather than by the platform encoder.
HRESULT SM2EncodeSignerInfo(const CMSG_SIGNER_INFO* pSignerInfo, BYTE** ppbEncoded, DWORD* pcbEncoded);
HRESULT SM2EncapsulatePKCS7(const BYTE* pbData, DWORD cbData, PCCERT_CONTEXT pSignCertContext, LPCSTR pszDigestOID,
                            LPCSTR pszSignatureOID, const BYTE* pbSignature, DWORD cbSignature, BOOL bAttach,
                            DWORD dwBase64Flags, BSTR* pbstrSignature, DWORD* pcchSignature);

namespace signing {

using ScopedHash = certs::ScopedCryptHandle<HCRYPTHASH, CryptDestroyHash>;

// The status of a provider call that reported failure: its last error mapped, E_FAIL when the
// provider left none.
HRESULT FailedCallStatus();

// Feeds the data to the hash in pieces of a size every provider takes; FALSE at the first refusal,
// with the provider's last error.
BOOL HashDataInPieces(HCRYPTHASH hHash, const BYTE* pbData, DWORD cbData);

struct ArrayDelete {
    void operator()(BYTE* p) const { delete[] p; }
};
using Buffer = std::unique_ptr<BYTE[], ArrayDelete>;

// CryptCreateHash and the data fed in pieces; the steps traced under the caller's function.
HRESULT HashThroughProvider(const TraceHelper& trace, HCRYPTPROV hProv, ALG_ID uHashAlgorithm, const BYTE* pbData,
                            DWORD cbData, ScopedHash* hash);
// CryptSignHash as the provider protocol has it: the size (recorded), then the signature into a
// new buffer of that size. *written is what the provider says it wrote, at most *size: a provider
// may announce more room than its signature takes. The steps traced under the caller's function.
HRESULT SignHashSized(const TraceHelper& trace, HCRYPTHASH hHash, DWORD dwKeySpec, Buffer* signature, DWORD* size,
                      DWORD* written);

// The DER length octets of n into out (at most 5); returns their count. n may be 0 here.
DWORD LengthOctets(DWORD n, BYTE* out);

// SEQUENCE { OID, NULL } by the platform encoder: an attribute with no values gives
// SEQUENCE { OID, SET {} } and the empty SET's two bytes become NULL; the algorithm-identifier
// encoding is the fallback.
HRESULT EncodeAlgorithmWithNull(LPCSTR pszObjId, Buffer* encoded, DWORD* size);

// The DER of a content type OID as the platform writes it in a ContentInfo without content: the
// bytes from *offset on, *size of them.
HRESULT ContentTypeOid(LPCSTR pszObjId, Buffer* encoded, DWORD* offset, DWORD* size);

// The outer ContentInfo of a SignedData, given its finished pieces, as Base64 text in a new BSTR.
// The data is referenced, never copied: every header around it is written here, with the sizes
// computed first, and the text is encoded from the pieces straight into the string.
struct SignedDataParts {
    const BYTE* contentTypeOid;  // DER of the outer content type (signedData)
    DWORD contentTypeOidSize;
    const BYTE* dataTypeOid;     // DER of the inner content type (data)
    DWORD dataTypeOidSize;
    const BYTE* digestAlgorithms;
    DWORD digestAlgorithmsSize;
    const BYTE* data;            // null and 0 when detached
    DWORD dataSize;
    bool attach;
    const BYTE* certificates;
    DWORD certificatesSize;
    const BYTE* signerInfos;
    DWORD signerInfosSize;
};
HRESULT AssembleSignedData(const SignedDataParts& parts, DWORD dwBase64Flags, BSTR* pbstrSignature,
                           DWORD* pcchSignature);

// What tells the RSA and SM2 SignedData apart: their content types, the encoder of their
// SignerInfo, and the labels and size records of their trace.
struct SignedDataForm {
    LPCSTR dataOid;
    LPCSTR signedDataOid;
    HRESULT (*encodeSignerInfo)(const CMSG_SIGNER_INFO* pSignerInfo, BYTE** ppbEncoded, DWORD* pcbEncoded);
    const WCHAR* signerInfoLabel;
    const WCHAR* certificatesLabel;
    const WCHAR* assemblyLabel;
    bool traceSizes;  // records the sizes of digestAlgorithms and certificates
};
// The body of EncapsulatePKCS7 and SM2EncapsulatePKCS7, with their arguments; its steps are traced
// under the caller's function.
HRESULT EncapsulateSignedData(const TraceHelper& trace, const SignedDataForm& form, const BYTE* pbData,
                              DWORD cbData, PCCERT_CONTEXT pSignCertContext, LPCSTR pszDigestOID, LPCSTR pszSignatureOID,
                              const BYTE* pbSignature, DWORD cbSignature, BOOL bAttach, DWORD dwBase64Flags,
                              BSTR* pbstrSignature, DWORD* pcchSignature);

}  // namespace signing
