// RSA signatures through the provider that holds the certificate's key, checked with the
// certificate's public key before they leave this file.

#include "certs/cert_handles.h"
#include "certs/cert_query.h"
#include "certs/encodings.h"
#include "pal/crypt_digest.h"
#include "pal/wincrypt_prov.h"
#include "signing/signing.h"
#include "signing/signing_internal.h"
#include "trace/trace.h"

namespace {


// One accepted hash algorithm, with the digest OID and the signature OID that the SignedData
// carries for it.
struct AlgorithmRow {
    ALG_ID algId;
    const char* digestOid;
    const char* signatureOid;
};

// Searched front to back, and the first row with the algorithm wins. SignBinaryData refuses any
// ALG_ID not listed here before a key is used.
constexpr AlgorithmRow kAlgorithms[] = {
    {CALG_MD5, "1.2.840.113549.2.5", "1.2.840.113549.1.1.4"},
    // SHA-1 pairs with rsaEncryption rather than sha1WithRSAEncryption.
    {CALG_SHA1, "1.3.14.3.2.26", "1.2.840.113549.1.1.1"},
    {CALG_SHA_256, "2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11"},
    {CALG_SHA_384, "2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12"},
    {CALG_SHA_512, "2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13"},
    {CALG_SM3, "1.2.156.10197.1.401", "1.2.156.10197.1.301.1"},
};

using signing::FailedCallStatus;
using signing::ScopedHash;

}  // namespace

// Either output pointer may be null to skip it. When the result is false, neither output is
// written.
bool GetAlgorithmIdentifiers(ALG_ID uHashAlgorithm, LPCSTR* ppszDigestOID, LPCSTR* ppszSignatureOID) {
    for (const auto& row : kAlgorithms) {
        if (row.algId != uHashAlgorithm) continue;
        if (ppszDigestOID) *ppszDigestOID = row.digestOid;
        if (ppszSignatureOID) *ppszSignatureOID = row.signatureOid;
        return true;
    }
    return false;
}

HRESULT CalculateHashandSign(PCCERT_CONTEXT& pSignCertContext, const BYTE* pbData, DWORD cbData,
                             ALG_ID uHashAlgorithm, BYTE** ppbSignature, DWORD* pcbSignature) {
    TraceHelper trace("CalculateHashandSign");
    if (!ppbSignature || !pcbSignature || !pSignCertContext) return E_POINTER;
    // Null data is accepted only with a size of 0, which signs empty data.
    if (!pbData && cbData) return E_POINTER;

    certs::ScopedProvider provider;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    // keySpec from this call selects the key that SignHashSized signs with.
    if (!CryptAcquireCertificatePrivateKey(pSignCertContext, 0, nullptr, provider.put(), &keySpec, &callerFree)) {
        const HRESULT hr = FailedCallStatus();
        TRACE_STEP(hr, W("CryptAcquireCertificatePrivateKey"), W("!bResult"));
        return hr;
    }
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_KeySpec, keySpec);
    // The provider name is looked up only when info tracing is on. The buffer is deleted either
    // way, and deleting a null pointer does nothing.
    if (TraceEnabled(TRACE_INFO)) {
        BYTE* name = nullptr;
        DWORD nameSize = 0;
        if (SUCCEEDED(GetProviderInfo(provider.get(), PP_NAME, &name, &nameSize)))
            WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_ProviderName,
                             reinterpret_cast<const char*>(name));
        delete[] name;
    }

    ScopedHash hash;
    HRESULT hr = signing::HashThroughProvider(trace, provider.get(), uHashAlgorithm, pbData, cbData, &hash);
    if (FAILED(hr)) return hr;

    signing::Buffer signature;
    DWORD size = 0;
    DWORD written = 0;
    if (FAILED(hr = signing::SignHashSized(trace, hash.get(), keySpec, &signature, &size, &written))) return hr;
    // Reverses the written bytes into most significant byte first order, before they are verified
    // and handed out.
    SwapByteOrder(signature.get(), static_cast<int>(written));

    // A wrong RSA signature can give the private key away: nothing leaves that the certificate's
    // public key does not verify. The digest is computed here from the data, not taken from the
    // provider, so a provider that hashed other bytes is caught too.
    BYTE digest[64];
    // 64 bytes holds the largest digest in the table, SHA-512. digestSize comes back as the
    // digest's real length.
    DWORD digestSize = sizeof(digest);
    if (!pal::DigestData(uHashAlgorithm, pbData, cbData, digest, &digestSize) ||
        !pal::VerifyRsaDigestSignature(pSignCertContext, uHashAlgorithm, digest, digestSize, signature.get(),
                                       written)) {
        // A refused signature is freed by signature's destructor; only a verified one is released
        // to the caller.
        TRACE_STEP(NTE_BAD_SIGNATURE, W("VerifySignature"), W("!bResult"));
        return NTE_BAD_SIGNATURE;
    }
    *ppbSignature = signature.release();
    *pcbSignature = written;
    return S_OK;
}

HRESULT SignBinaryData(PCCERT_CONTEXT& pSignCertContext, const BYTE* pbData, DWORD cbData, ALG_ID uHashAlgorithm,
                       BOOL bAttach, BSTR* pbstrSignature) {
    TraceHelper trace("SignBinaryData");
    if (!pbstrSignature) return E_POINTER;
    // Null data with size 0 is traced as critical but continues as empty data. With a nonzero size
    // it is refused.
    if (!pbData) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::SignatureEncoders, SignatureEncoders_NullData, cbData);
        if (cbData) return E_POINTER;
    }
    LPCSTR digestOid = nullptr;
    LPCSTR signatureOid = nullptr;
    // The lookup runs before the key is touched, so an unknown algorithm fails early with
    // NTE_BAD_ALGID.
    if (!GetAlgorithmIdentifiers(uHashAlgorithm, &digestOid, &signatureOid)) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::SignatureEncoders, SignatureEncoders_UnknownHashAlgorithm,
                         uHashAlgorithm);
        return NTE_BAD_ALGID;
    }

    BYTE* signatureBytes = nullptr;
    DWORD signatureSize = 0;
    HRESULT hr = CalculateHashandSign(pSignCertContext, pbData, cbData, uHashAlgorithm, &signatureBytes, &signatureSize);
    // This Buffer owns the signature from here on, so it is freed on every path, including when
    // EncapsulatePKCS7 fails. CalculateHashandSign sets signatureBytes only on success.
    signing::Buffer signature(signatureBytes);
    TRACE_STEP(hr, W("CalculateHashandSign"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    BSTR text = nullptr;
    DWORD textLength = 0;
    // The data is passed on again because the SignedData carries it when bAttach is set.
    hr = EncapsulatePKCS7(pbData, cbData, pSignCertContext, digestOid, signatureOid, signature.get(), signatureSize,
                          bAttach, SIGNING_BASE64_FLAGS, &text, &textLength);
    TRACE_STEP(hr, W("EncapsulatePKCS7"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    *pbstrSignature = text;
    return S_OK;
}
