// The RSA SignedData: algorithm identifiers and the SignerInfo from the platform encoder, the SETs
// and the certificates field from the tag-length-value builder, the layers around the data from
// the shared assembly.
#include "signing/signing_internal.h"
#include "trace/trace.h"

namespace {

constexpr char kDataOid[] = "1.2.840.113549.1.7.1";
constexpr char kSignedDataOid[] = "1.2.840.113549.1.7.2";

}  // namespace

HRESULT EncapsulatePKCS7(const BYTE* pbData, DWORD cbData, PCCERT_CONTEXT& pSignCertContext, LPCSTR pszDigestOID,
                         LPCSTR pszSignatureOID, const BYTE* pbSignature, DWORD cbSignature, BOOL bAttach,
                         DWORD dwBase64Flags, BSTR* pbstrSignature, DWORD* pcchSignature) {
    TraceHelper trace("EncapsulatePKCS7");
    if (!pbstrSignature || !pSignCertContext || !pszDigestOID || !pszSignatureOID || !pbSignature) return E_POINTER;
    if (!pbData && cbData) return E_POINTER;
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_DigestOid, pszDigestOID);

    signing::Buffer algorithm;
    DWORD algorithmSize = 0;
    HRESULT hr = signing::EncodeAlgorithmWithNull(pszDigestOID, &algorithm, &algorithmSize);
    if (FAILED(hr)) return hr;

    BYTE* bytes = nullptr;
    DWORD digestAlgorithmsSize = 0;
    hr = ASN1Encode(0x31, algorithm.get(), algorithmSize, &bytes, &digestAlgorithmsSize);
    signing::Buffer digestAlgorithms(bytes);
    TRACE_STEP(hr, W("ASN1Encode(digestAlgorithms SET)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_ElementSize, "digestAlgorithms",
                     digestAlgorithmsSize);

    signing::Buffer dataType;
    DWORD dataTypeOffset = 0;
    DWORD dataTypeSize = 0;
    hr = signing::ContentTypeOid(kDataOid, &dataType, &dataTypeOffset, &dataTypeSize);
    if (FAILED(hr)) return hr;
    signing::Buffer signedDataType;
    DWORD signedDataTypeOffset = 0;
    DWORD signedDataTypeSize = 0;
    hr = signing::ContentTypeOid(kSignedDataOid, &signedDataType, &signedDataTypeOffset, &signedDataTypeSize);
    if (FAILED(hr)) return hr;

    bytes = nullptr;
    DWORD certificatesSize = 0;
    hr = ASN1Encode(0xA0, pSignCertContext->pbCertEncoded, pSignCertContext->cbCertEncoded, &bytes, &certificatesSize);
    signing::Buffer certificates(bytes);
    TRACE_STEP(hr, W("ASN1Encode(certificates)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_ElementSize, "certificates",
                     certificatesSize);

    // Empty parameters: the platform writes NULL in both algorithm identifiers.
    const CERT_INFO* info = pSignCertContext->pCertInfo;
    CMSG_SIGNER_INFO signer{};
    signer.dwVersion = 1;
    signer.Issuer = info->Issuer;
    signer.SerialNumber = info->SerialNumber;
    signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(pszDigestOID);
    signer.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(pszSignatureOID);
    signer.EncryptedHash = {cbSignature, const_cast<BYTE*>(pbSignature)};
    bytes = nullptr;
    DWORD signerInfoSize = 0;
    hr = EncodeObject(PKCS7_SIGNER_INFO, &signer, &bytes, &signerInfoSize);
    signing::Buffer signerInfo(bytes);
    TRACE_STEP(hr, W("EncodeObject"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    bytes = nullptr;
    DWORD signerInfosSize = 0;
    hr = ASN1Encode(0x31, signerInfo.get(), signerInfoSize, &bytes, &signerInfosSize);
    signing::Buffer signerInfos(bytes);
    TRACE_STEP(hr, W("ASN1Encode(SignerInfo SET)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    signing::SignedDataParts parts{};
    parts.contentTypeOid = signedDataType.get() + signedDataTypeOffset;
    parts.contentTypeOidSize = signedDataTypeSize;
    parts.dataTypeOid = dataType.get() + dataTypeOffset;
    parts.dataTypeOidSize = dataTypeSize;
    parts.digestAlgorithms = digestAlgorithms.get();
    parts.digestAlgorithmsSize = digestAlgorithmsSize;
    parts.attach = bAttach != FALSE;
    parts.data = bAttach ? pbData : nullptr;
    parts.dataSize = bAttach ? cbData : 0;
    parts.certificates = certificates.get();
    parts.certificatesSize = certificatesSize;
    parts.signerInfos = signerInfos.get();
    parts.signerInfosSize = signerInfosSize;
    hr = signing::AssembleSignedData(parts, dwBase64Flags, pbstrSignature, pcchSignature);
    TRACE_STEP(hr, W("AssembleSignedData"), W("FAILED(hResult)"));
    return hr;
}
