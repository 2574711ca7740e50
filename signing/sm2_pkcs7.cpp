// The SM2 SignedData under the national content types, its SignerInfo built with the
// tag-length-value builder.
#include <cstring>
#include <new>

#include "signing/signing_internal.h"
#include "trace/trace.h"

namespace {

// Content types of the SM2 SignedData, used where the RSA form has data and signedData.
constexpr char kSm2DataOid[] = "1.2.156.10197.6.1.4.2.1";
constexpr char kSm2SignedDataOid[] = "1.2.156.10197.6.1.4.2.2";
// DER INTEGER 1, the SignerInfo version.
constexpr BYTE kVersion1[] = {0x02, 0x01, 0x01};

}  // namespace

// Wraps EncodeAlgorithmWithNull and hands its buffer to the caller, who frees it with delete[].
HRESULT SM2EncodeOID(LPCSTR pszObjId, BYTE** ppbEncoded, DWORD* pcbEncoded) {
    TraceHelper trace("SM2EncodeOID");
    if (!pszObjId || !ppbEncoded || !pcbEncoded) return E_POINTER;
    signing::Buffer encoded;
    DWORD size = 0;
    const HRESULT hr = signing::EncodeAlgorithmWithNull(pszObjId, &encoded, &size);
    if (FAILED(hr)) return hr;
    *ppbEncoded = encoded.release();
    *pcbEncoded = size;
    return S_OK;
}

HRESULT SM2EncodeSignerInfo(const CMSG_SIGNER_INFO* pSignerInfo, BYTE** ppbEncoded, DWORD* pcbEncoded) {
    TraceHelper trace("SM2EncodeSignerInfo");
    if (!pSignerInfo || !ppbEncoded || !pcbEncoded) return E_POINTER;
    const CMSG_SIGNER_INFO& info = *pSignerInfo;
    // SerialNumber, Issuer and EncryptedHash must each point somewhere, even when their size is 0.
    if (!info.SerialNumber.pbData || !info.Issuer.pbData || !info.EncryptedHash.pbData) return E_POINTER;

    // The serial number's octets most significant first, none added or removed.
    signing::Buffer serial(new (std::nothrow) BYTE[info.SerialNumber.cbData ? info.SerialNumber.cbData : 1]);
    if (!serial) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!pbSerialNumber"));
        return E_OUTOFMEMORY;
    }
    // The serial blob holds its least significant byte first, so it is reversed here: {0x34, 0x12}
    // becomes {0x12, 0x34}.
    for (DWORD i = 0; i < info.SerialNumber.cbData; ++i)
        serial[i] = info.SerialNumber.pbData[info.SerialNumber.cbData - 1 - i];
    BYTE* bytes = nullptr;
    DWORD serialSize = 0;
    // An empty serial reaches ASN1Encode with 0 bytes and fails there with E_FAIL. The one-byte
    // allocation above only keeps new from being asked for 0.
    HRESULT hr = ASN1Encode(0x02, serial.get(), info.SerialNumber.cbData, &bytes, &serialSize);
    signing::Buffer serialInteger(bytes);
    TRACE_STEP(hr, W("ASN1Encode(SerialNumber)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    // The IssuerAndSerialNumber content is the already encoded issuer Name followed by the serial
    // INTEGER.
    const std::size_t issuerAndSerialContent = std::size_t{info.Issuer.cbData} + serialSize;
    signing::Buffer issuerAndSerialBytes(new (std::nothrow) BYTE[issuerAndSerialContent]);
    if (!issuerAndSerialBytes) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!pbCertInfo"));
        return E_OUTOFMEMORY;
    }
    std::memcpy(issuerAndSerialBytes.get(), info.Issuer.pbData, info.Issuer.cbData);
    std::memcpy(issuerAndSerialBytes.get() + info.Issuer.cbData, serialInteger.get(), serialSize);
    bytes = nullptr;
    DWORD issuerAndSerialSize = 0;
    hr = ASN1Encode(0x30, issuerAndSerialBytes.get(), static_cast<DWORD>(issuerAndSerialContent), &bytes,
                    &issuerAndSerialSize);
    signing::Buffer issuerAndSerial(bytes);
    TRACE_STEP(hr, W("ASN1Encode(CertInfo)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    bytes = nullptr;
    DWORD hashAlgorithmSize = 0;
    // Both algorithm identifiers come out as SEQUENCE { OID, NULL }.
    hr = SM2EncodeOID(info.HashAlgorithm.pszObjId, &bytes, &hashAlgorithmSize);
    signing::Buffer hashAlgorithm(bytes);
    TRACE_STEP(hr, W("SM2EncodeOID(HashAlgorithm)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    bytes = nullptr;
    DWORD encryptionAlgorithmSize = 0;
    hr = SM2EncodeOID(info.HashEncryptionAlgorithm.pszObjId, &bytes, &encryptionAlgorithmSize);
    signing::Buffer encryptionAlgorithm(bytes);
    TRACE_STEP(hr, W("SM2EncodeOID(HashEncryptionAlgorithm)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    // The SignerInfo content, in field order: version, issuerAndSerialNumber, digest algorithm,
    // signature algorithm and signature, with no attributes.
    const std::size_t content = sizeof(kVersion1) + issuerAndSerialSize + hashAlgorithmSize +
                                encryptionAlgorithmSize + info.EncryptedHash.cbData;
    signing::Buffer contentBytes(new (std::nothrow) BYTE[content]);
    if (!contentBytes) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!pbSignerInfo"));
        return E_OUTOFMEMORY;
    }
    BYTE* p = contentBytes.get();
    std::memcpy(p, kVersion1, sizeof(kVersion1));
    p += sizeof(kVersion1);
    std::memcpy(p, issuerAndSerial.get(), issuerAndSerialSize);
    p += issuerAndSerialSize;
    std::memcpy(p, hashAlgorithm.get(), hashAlgorithmSize);
    p += hashAlgorithmSize;
    std::memcpy(p, encryptionAlgorithm.get(), encryptionAlgorithmSize);
    p += encryptionAlgorithmSize;
    // EncryptedHash gets no header here, so its bytes must already form a complete element, such
    // as the OCTET STRING from SM2EncodeRawSignature.
    std::memcpy(p, info.EncryptedHash.pbData, info.EncryptedHash.cbData);

    bytes = nullptr;
    DWORD size = 0;
    // Each step's buffer is freed on return; only the finished SEQUENCE is released to the caller.
    hr = ASN1Encode(0x30, contentBytes.get(), static_cast<DWORD>(content), &bytes, &size);
    signing::Buffer signerInfo(bytes);
    TRACE_STEP(hr, W("ASN1Encode(SignerInfo)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    *ppbEncoded = signerInfo.release();
    *pcbEncoded = size;
    return S_OK;
}

HRESULT SM2EncapsulatePKCS7(const BYTE* pbData, DWORD cbData, PCCERT_CONTEXT pSignCertContext, LPCSTR pszDigestOID,
                            LPCSTR pszSignatureOID, const BYTE* pbSignature, DWORD cbSignature, BOOL bAttach,
                            DWORD dwBase64Flags, BSTR* pbstrSignature, DWORD* pcchSignature) {
    TraceHelper trace("SM2EncapsulatePKCS7");
    // Unlike kRsaForm, this form uses the SM2 content types, this file's SignerInfo encoder and
    // its own trace labels, and it records no sizes.
    static constexpr signing::SignedDataForm kSm2Form = {
        kSm2DataOid,
        kSm2SignedDataOid,
        SM2EncodeSignerInfo,
        W("SM2EncodeSignerInfo"),
        W("ASN1Encode(certificates CONTENT)"),
        W("ASN1Encode(All data SEQUENCE)"),
        false,
    };
    // All assembly is shared with the RSA path; the form decides only what differs.
    return signing::EncapsulateSignedData(trace, kSm2Form, pbData, cbData, pSignCertContext, pszDigestOID,
                                          pszSignatureOID, pbSignature, cbSignature, bAttach, dwBase64Flags,
                                          pbstrSignature, pcchSignature);
}
