// The SignedData around a finished signature, shared by the RSA and SM2 encapsulations: the
// digestAlgorithms SET, the content types, the signer's certificate and the SignerInfo SET, put
// together by the shared assembly.
#include "signing/signing_internal.h"
#include "trace/trace.h"

namespace signing {

// Builds each SignedData piece in turn, each held in its own local Buffer, and passes pointers
// into those buffers to AssembleSignedData. Because the buffers are locals here, every pointer in
// parts stays valid until the assembly returns. Any step that fails returns its status at once.
HRESULT EncapsulateSignedData(const TraceHelper& trace, const SignedDataForm& form, const BYTE* pbData,
                              DWORD cbData, PCCERT_CONTEXT pSignCertContext, LPCSTR pszDigestOID, LPCSTR pszSignatureOID,
                              const BYTE* pbSignature, DWORD cbSignature, BOOL bAttach, DWORD dwBase64Flags,
                              BSTR* pbstrSignature, DWORD* pcchSignature) {
    if (!pbstrSignature || !pSignCertContext || !pszDigestOID || !pszSignatureOID || !pbSignature) return E_POINTER;
    if (!pbData && cbData) return E_POINTER;
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_DigestOid, pszDigestOID);

    Buffer algorithm;
    DWORD algorithmSize = 0;
    HRESULT hr = EncodeAlgorithmWithNull(pszDigestOID, &algorithm, &algorithmSize);
    if (FAILED(hr)) return hr;

    BYTE* bytes = nullptr;
    DWORD digestAlgorithmsSize = 0;
    // 0x31 wraps the single AlgorithmIdentifier in the digestAlgorithms SET.
    hr = ASN1Encode(0x31, algorithm.get(), algorithmSize, &bytes, &digestAlgorithmsSize);
    Buffer digestAlgorithms(bytes);
    TRACE_STEP(hr, W("ASN1Encode(digestAlgorithms SET)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    if (form.traceSizes)
        WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_ElementSize, "digestAlgorithms",
                         digestAlgorithmsSize);

    Buffer dataType;
    DWORD dataTypeOffset = 0;
    DWORD dataTypeSize = 0;
    // Each call returns a SEQUENCE { OID } encoding, and the offset and size pick out the bare OID
    // element inside it.
    hr = ContentTypeOid(form.dataOid, &dataType, &dataTypeOffset, &dataTypeSize);
    if (FAILED(hr)) return hr;
    Buffer signedDataType;
    DWORD signedDataTypeOffset = 0;
    DWORD signedDataTypeSize = 0;
    hr = ContentTypeOid(form.signedDataOid, &signedDataType, &signedDataTypeOffset, &signedDataTypeSize);
    if (FAILED(hr)) return hr;

    bytes = nullptr;
    DWORD certificatesSize = 0;
    // The signer's encoded certificate goes under the constructed [0] tag as the certificates
    // field, and it is the only certificate included.
    hr = ASN1Encode(0xA0, pSignCertContext->pbCertEncoded, pSignCertContext->cbCertEncoded, &bytes, &certificatesSize);
    Buffer certificates(bytes);
    TRACE_STEP(hr, form.certificatesLabel, W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    if (form.traceSizes)
        WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_ElementSize, "certificates",
                         certificatesSize);

    const CERT_INFO* info = pSignCertContext->pCertInfo;
    CMSG_SIGNER_INFO signer{};
    // Version 1 identifies the signer by issuer and serial number. The Issuer and SerialNumber
    // blobs are struct copies that still point into the certificate context.
    signer.dwVersion = 1;
    signer.Issuer = info->Issuer;
    signer.SerialNumber = info->SerialNumber;
    signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(pszDigestOID);
    signer.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(pszSignatureOID);
    // The signature bytes are referenced, not copied, so pbSignature must stay valid until
    // encodeSignerInfo returns.
    signer.EncryptedHash = {cbSignature, const_cast<BYTE*>(pbSignature)};
    bytes = nullptr;
    DWORD signerInfoSize = 0;
    // The SignerInfo encoder comes from the form, as do the trace labels for this step and the
    // assembly.
    hr = form.encodeSignerInfo(&signer, &bytes, &signerInfoSize);
    Buffer signerInfo(bytes);
    TRACE_STEP(hr, form.signerInfoLabel, W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    bytes = nullptr;
    DWORD signerInfosSize = 0;
    // The single SignerInfo is wrapped in the signerInfos SET.
    hr = ASN1Encode(0x31, signerInfo.get(), signerInfoSize, &bytes, &signerInfosSize);
    Buffer signerInfos(bytes);
    TRACE_STEP(hr, W("ASN1Encode(SignerInfo SET)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    SignedDataParts parts{};
    parts.contentTypeOid = signedDataType.get() + signedDataTypeOffset;
    parts.contentTypeOidSize = signedDataTypeSize;
    parts.dataTypeOid = dataType.get() + dataTypeOffset;
    parts.dataTypeOidSize = dataTypeSize;
    parts.digestAlgorithms = digestAlgorithms.get();
    parts.digestAlgorithmsSize = digestAlgorithmsSize;
    // Without bAttach, the content is left out (null pointer, size 0) and only its type is
    // recorded, which gives a detached signature.
    parts.attach = bAttach != FALSE;
    parts.data = bAttach ? pbData : nullptr;
    parts.dataSize = bAttach ? cbData : 0;
    parts.certificates = certificates.get();
    parts.certificatesSize = certificatesSize;
    parts.signerInfos = signerInfos.get();
    parts.signerInfosSize = signerInfosSize;
    hr = AssembleSignedData(parts, dwBase64Flags, pbstrSignature, pcchSignature);
    TRACE_STEP(hr, form.assemblyLabel, W("FAILED(hResult)"));
    return hr;
}

}  // namespace signing
