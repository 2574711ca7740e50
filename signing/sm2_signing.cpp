// SM2 signatures through the provider and container of a key-container certificate, and their
// DER signature value.
#include <cstring>

#include "certs/cert_handles.h"
#include "certs/encodings.h"
#include "pal/wincrypt_encode.h"
#include "pal/wincrypt_prov.h"
#include "signing/signing.h"
#include "signing/signing_internal.h"
#include "trace/trace.h"

namespace {

// Length of the raw signature that the signer must produce and the encoder accepts: r in the first
// 32 octets (kHalf), then s in the next 32.
constexpr DWORD kRawSignatureSize = 64;
constexpr DWORD kHalf = 32;
// Passed to SM2EncapsulatePKCS7 as the fixed hash OID for every SM2 signature, so the caller's
// hash name never changes it.
constexpr char kSm3Oid[] = "1.2.156.10197.1.401";

using signing::FailedCallStatus;
using signing::ScopedHash;

// A non-negative value as the contents of a DER INTEGER: leading zero octets go while the next
// octet keeps the value positive, and one is added when the first octet has its top bit set.
// Writes at most size + 1 octets; returns their count and whether a zero octet was added.
DWORD MinimalInteger(const BYTE* value, DWORD size, BYTE* out, bool* zeroAdded) {
    // Example: 00 00 7F … stops at skip 2 and keeps 30 octets, while 9C … skips nothing and gets a
    // zero octet first, giving 33. A 00 80 … start stays as written, because dropping the zero
    // would make the value negative.
    DWORD skip = 0;
    while (skip + 1 < size && value[skip] == 0 && value[skip + 1] < 0x80) ++skip;
    *zeroAdded = value[skip] >= 0x80;
    DWORD n = 0;
    // The added zero comes before the copied octets, so out needs room for size + 1.
    if (*zeroAdded) out[n++] = 0;
    std::memcpy(out + n, value + skip, size - skip);
    return n + size - skip;
}

}  // namespace

// Opens the record's container by provider and container name, hashes pbData with SM3 there, signs
// with the record's key spec, then checks the result against the certificate. On success the
// caller owns 64 raw octets (r then s); on any failure nothing is handed out.
HRESULT SM2CalculateHashandSignbyUnregisteredCert(const UNREGISTERED_CERT_CONTEXT* pUnregisteredCertContext,
                                                  const BYTE* pbData, DWORD cbData, BYTE** ppbSignature,
                                                  DWORD* pcbSignature) {
    TraceHelper trace("SM2CalculateHashandSignbyUnregisteredCert");
    if (!pUnregisteredCertContext || !ppbSignature || !pcbSignature) return E_POINTER;
    // Null data is accepted only with a zero length, so an empty message can still be signed.
    if (!pbData && cbData) return E_POINTER;
    const UNREGISTERED_CERT_CONTEXT& record = *pUnregisteredCertContext;
    // Empty names are only traced; acquisition still runs and reports its own failure.
    if (record.wszProviderName[0] == 0)
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::SignatureEncoders, SignatureEncoders_EmptyProviderName);
    if (record.wszContainerName[0] == 0)
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::SignatureEncoders, SignatureEncoders_EmptyContainerName);

    certs::ScopedProvider provider;
    if (!CryptAcquireContextW(provider.put(), record.wszContainerName, record.wszProviderName, PROV_RSA_FULL, 0)) {
        const HRESULT hr = FailedCallStatus();
        TRACE_STEP(hr, W("CryptAcquireContext"), W("!bResult"));
        return hr;
    }
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_ContainerAcquired,
                     record.wszContainerName, record.wszProviderName);
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_KeySpec, record.dwKeySpec);

    // The hash handle is released on every return path, including the early ones below.
    ScopedHash hash;
    if (HRESULT hr = signing::HashThroughProvider(trace, provider.get(), CALG_SM3, pbData, cbData, &hash); FAILED(hr))
        return hr;

    // The digest serves the trace only, but the provider must give it.
    DWORD digestSize = 0;
    // The size query comes first, and anything over 64 is refused so the second call cannot
    // overrun the fixed digest buffer.
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, nullptr, &digestSize, 0) || digestSize == 0 || digestSize > 64) {
        const HRESULT hr = FailedCallStatus();
        TRACE_STEP(hr, W("CryptGetHashParam"), W("!bResult"));
        return hr;
    }
    BYTE digest[64] = {};
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &digestSize, 0)) {
        const HRESULT hr = FailedCallStatus();
        TRACE_STEP(hr, W("CryptGetHashParam"), W("!bResult"));
        return hr;
    }
    // The hex form is built only when info tracing is on, but if it fails here the whole signing
    // fails.
    if (TraceEnabled(TRACE_INFO)) {
        LPWSTR hex = nullptr;
        const HRESULT hr = ConvertBinaryDataToString(digest, static_cast<int>(digestSize), 0, &hex);
        std::unique_ptr<WCHAR[]> hexText(hex);
        TRACE_STEP(hr, W("FormatStringFromData"), W("FAILED(hResult)"));
        if (FAILED(hr)) return hr;
        WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_DigestValue,
                         static_cast<const WCHAR*>(hex));
    }

    signing::Buffer signature;
    DWORD size = 0;
    DWORD written = 0;
    // size is the room the provider asked for and written is what it used; only written is checked
    // below.
    if (HRESULT hr = signing::SignHashSized(trace, hash.get(), record.dwKeySpec, &signature, &size, &written);
        FAILED(hr))
        return hr;
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_SignatureSize, written);
    // What was written counts: the size query may announce more room than the signature takes.
    if (written != kRawSignatureSize) {
        const HRESULT hr = MakeHresult(0x8007000D);
        TRACE_STEP(hr, W("Check SM2 raw signature size"), W("64 != dwSigLen"));
        return hr;
    }
    // Each half is reordered on its own, so r stays in the first 32 octets and s in the last.
    SwapByteOrder(signature.get(), kHalf);
    SwapByteOrder(signature.get() + kHalf, kHalf);
    // As for RSA: nothing leaves that the certificate's public key does not verify, so a key that
    // is not the certificate's (a token swapped for another) is caught here whatever the provider.
    if (!pal::VerifySm2Signature(record.pCertContext, pbData, cbData, signature.get(), kRawSignatureSize)) {
        TRACE_STEP(NTE_BAD_SIGNATURE, W("VerifySignature"), W("!bResult"));
        return NTE_BAD_SIGNATURE;
    }
    *ppbSignature = signature.release();
    *pcbSignature = kRawSignatureSize;
    return S_OK;
}

// Builds OCTET STRING { SEQUENCE { INTEGER r, INTEGER s } } from 64 raw octets. Each ASN1Encode
// result is held in a Buffer, so it is freed on every path.
HRESULT SM2EncodeRawSignature(const BYTE* pbRawSignature, DWORD cbRawSignature, BYTE** ppbSignature,
                              DWORD* pcbSignature) {
    TraceHelper trace("SM2EncodeRawSignature");
    if (!ppbSignature || !pcbSignature) return E_POINTER;
    // The refusal uses the same status and trace text as the signer's size check, so both failures
    // read alike.
    if (!pbRawSignature || cbRawSignature != kRawSignatureSize) {
        const HRESULT hr = MakeHresult(0x8007000D);
        TRACE_STEP(hr, W("Check SM2 raw signature size"), W("64 != dwSigLen"));
        return hr;
    }

    // INTEGER r followed by INTEGER s, each built by the builder.
    BYTE sequenceContent[2 * (2 + kHalf + 1)];
    DWORD sequenceSize = 0;
    // half 0 encodes r from offset 0, and half 1 encodes s from offset 32.
    for (int half = 0; half < 2; ++half) {
        BYTE contents[kHalf + 1];
        bool zeroAdded = false;
        const DWORD length = MinimalInteger(pbRawSignature + half * kHalf, kHalf, contents, &zeroAdded);
        BYTE* bytes = nullptr;
        DWORD size = 0;
        const HRESULT hr = ASN1Encode(0x02, contents, length, &bytes, &size);
        signing::Buffer integer(bytes);
        // (1) and (3) name the value with a zero octet added before it, (2) and (4) the value alone.
        static const WCHAR* const kLabels[2][2] = {{W("ASN1Encode(2)"), W("ASN1Encode(1)")},
                                                   {W("ASN1Encode(4)"), W("ASN1Encode(3)")}};
        // The trace label depends on both the half and whether a zero octet was added, so a trace
        // shows which integer failed and in which form.
        TRACE_STEP(hr, kLabels[half][zeroAdded ? 1 : 0], W("FAILED(hResult)"));
        if (FAILED(hr)) return hr;
        // The encoded integers are appended in order; sequenceContent was sized for two integers
        // of up to 33 content octets each.
        std::memcpy(sequenceContent + sequenceSize, integer.get(), size);
        sequenceSize += size;
    }

    BYTE* bytes = nullptr;
    DWORD size = 0;
    // 0x30 wraps the two integers as the SEQUENCE.
    HRESULT hr = ASN1Encode(0x30, sequenceContent, sequenceSize, &bytes, &size);
    signing::Buffer sequence(bytes);
    TRACE_STEP(hr, W("ASN1Encode(6)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    bytes = nullptr;
    DWORD valueSize = 0;
    hr = ASN1Encode(0x04, sequence.get(), size, &bytes, &valueSize);
    signing::Buffer value(bytes);
    TRACE_STEP(hr, W("ASN1Encode(7)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    *ppbSignature = value.release();
    *pcbSignature = valueSize;
    return S_OK;
}

// Chains the three steps: a raw signature from the container, its DER value, then base64 PKCS#7
// text. The intermediate buffers are freed when this returns, and only the final BSTR passes to
// the caller.
HRESULT SM2SignBinaryDatabyUnregisteredCert(const UNREGISTERED_CERT_CONTEXT* pUnregisteredCertContext,
                                            const BYTE* pbData, DWORD cbData, BOOL bAttach,
                                            LPCSTR pszSignatureOID, BSTR* pbstrSignature) {
    TraceHelper trace("SM2SignBinaryDatabyUnregisteredCert");
    if (!pbstrSignature || !pUnregisteredCertContext || !pUnregisteredCertContext->pCertContext || !pszSignatureOID)
        return E_POINTER;
    // Null data with a zero length is traced as critical but allowed through, as in the signer.
    if (!pbData) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::SignatureEncoders, SignatureEncoders_NullData, cbData);
        if (cbData) return E_POINTER;
    }

    BYTE* bytes = nullptr;
    DWORD rawSize = 0;
    HRESULT hr = SM2CalculateHashandSignbyUnregisteredCert(pUnregisteredCertContext, pbData, cbData, &bytes, &rawSize);
    signing::Buffer raw(bytes);
    TRACE_STEP(hr, W("SM2CalculateHashandSignbyUnregisteredCert"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    bytes = nullptr;
    DWORD valueSize = 0;
    hr = SM2EncodeRawSignature(raw.get(), rawSize, &bytes, &valueSize);
    signing::Buffer value(bytes);
    TRACE_STEP(hr, W("SM2EncodeRawSignature"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    BSTR text = nullptr;
    DWORD textLength = 0;
    // The container's certificate, the fixed SM3 OID, the caller's OID and bAttach all go to the
    // envelope together with the original data.
    hr = SM2EncapsulatePKCS7(pbData, cbData, pUnregisteredCertContext->pCertContext, kSm3Oid, pszSignatureOID,
                             value.get(), valueSize, bAttach, SIGNING_BASE64_FLAGS, &text, &textLength);
    TRACE_STEP(hr, W("SM2EncapsulatePKCS7"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    *pbstrSignature = text;
    return S_OK;
}
