// Hashing and signing through a provider, shared by the RSA and SM2 signature paths.
#include <algorithm>
#include <new>

#include "pal/wincrypt_prov.h"
#include "signing/signing_internal.h"
#include "trace/trace.h"

namespace signing {

namespace {
// The provider is fed at most this much in one call.
constexpr DWORD kHashPiece = 16384;
}  // namespace

// Maps the last error of a provider call that returned FALSE. A last error that is not a failure
// status becomes E_FAIL, so a failed call never reads as success.
HRESULT FailedCallStatus() {
    const HRESULT hr = certs::LastErrorStatus();
    return FAILED(hr) ? hr : E_FAIL;
}

// Feeds at most kHashPiece bytes per call, so 40000 bytes go in as 16384, 16384 and 7232. Zero
// bytes make no call and return TRUE, which hashes empty data.
BOOL HashDataInPieces(HCRYPTHASH hHash, const BYTE* pbData, DWORD cbData) {
    for (DWORD fed = 0; fed < cbData;) {
        const DWORD piece = std::min(kHashPiece, cbData - fed);
        if (!CryptHashData(hHash, pbData + fed, piece, 0)) return FALSE;
        fed += piece;
    }
    return TRUE;
}

HRESULT HashThroughProvider(const TraceHelper& trace, HCRYPTPROV hProv, ALG_ID uHashAlgorithm, const BYTE* pbData,
                            DWORD cbData, ScopedHash* hash) {
    // The handle goes into the caller's ScopedHash, so it is destroyed there if any later step
    // fails.
    if (!CryptCreateHash(hProv, uHashAlgorithm, 0, 0, hash->put())) {
        const HRESULT hr = FailedCallStatus();
        TRACE_STEP(hr, W("CryptCreateHash"), W("!bResult"));
        return hr;
    }
    if (!HashDataInPieces(hash->get(), pbData, cbData)) {
        const HRESULT hr = FailedCallStatus();
        TRACE_STEP(hr, W("CryptHashData"), W("!bResult"));
        return hr;
    }
    return S_OK;
}

HRESULT SignHashSized(const TraceHelper& trace, HCRYPTHASH hHash, DWORD dwKeySpec, Buffer* signature, DWORD* size,
                      DWORD* written) {
    *size = 0;
    // The first call passes no buffer and only asks for the size. A size of 0 counts as failure.
    if (!CryptSignHashW(hHash, dwKeySpec, nullptr, 0, nullptr, size) || *size == 0) {
        const HRESULT hr = FailedCallStatus();
        TRACE_STEP(hr, W("CryptSignHash"), W("!bResult || 0 == dwSigLen"));
        return hr;
    }
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_SignatureSize, *size);
    // The buffer is zero-filled, so any bytes the provider leaves unwritten are 0.
    signature->reset(new (std::nothrow) BYTE[*size]());
    if (!*signature) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!pbSignature"));
        return E_OUTOFMEMORY;
    }
    *written = *size;
    // *written goes in as the buffer's size and comes back as the provider's count.
    if (!CryptSignHashW(hHash, dwKeySpec, nullptr, 0, signature->get(), written)) {
        const HRESULT hr = FailedCallStatus();
        TRACE_STEP(hr, W("CryptSignHash"), W("!bResult"));
        return hr;
    }
    if (*written > *size) *written = *size;  // never past the buffer, whatever the provider says
    return S_OK;
}

}  // namespace signing
