// The RSA SignedData: algorithm identifiers and the SignerInfo from the platform encoder, the rest
// from the encapsulation it shares with SM2.
#include "signing/signing_internal.h"
#include "trace/trace.h"

namespace {

// The platform encoder writes the SignerInfo, with NULL parameters in both algorithm identifiers.
HRESULT EncodeSignerInfoByPlatform(const CMSG_SIGNER_INFO* pSignerInfo, BYTE** ppbEncoded, DWORD* pcbEncoded) {
    return EncodeObject(PKCS7_SIGNER_INFO, pSignerInfo, ppbEncoded, pcbEncoded);
}

constexpr signing::SignedDataForm kRsaForm = {
    "1.2.840.113549.1.7.1",  // data
    "1.2.840.113549.1.7.2",  // signedData
    EncodeSignerInfoByPlatform,
    W("EncodeObject"),
    W("ASN1Encode(certificates)"),
    W("AssembleSignedData"),
    true,
};

}  // namespace

HRESULT EncapsulatePKCS7(const BYTE* pbData, DWORD cbData, PCCERT_CONTEXT& pSignCertContext, LPCSTR pszDigestOID,
                         LPCSTR pszSignatureOID, const BYTE* pbSignature, DWORD cbSignature, BOOL bAttach,
                         DWORD dwBase64Flags, BSTR* pbstrSignature, DWORD* pcchSignature) {
    TraceHelper trace("EncapsulatePKCS7");
    return signing::EncapsulateSignedData(trace, kRsaForm, pbData, cbData, pSignCertContext, pszDigestOID,
                                          pszSignatureOID, pbSignature, cbSignature, bAttach, dwBase64Flags,
                                          pbstrSignature, pcchSignature);
}
