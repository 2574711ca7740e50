// The provider and key container that hold a certificate's private key, and the reading of one
// provider parameter.
#include <cstring>
#include <memory>
#include <new>

#include "certs/cert_handles.h"
#include "certs/cert_query.h"
#include "certs/encodings.h"
#include "trace/trace.h"

HRESULT GetProviderInfo(HCRYPTPROV hProv, DWORD dwParam, BYTE** ppbData, DWORD* pcbData) {
    TraceHelper trace("GetProviderInfo");
    if (!ppbData) return E_POINTER;
    *ppbData = nullptr;

    DWORD size = 0;
    if (!CryptGetProvParam(hProv, dwParam, nullptr, &size, 0)) {
        const HRESULT hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CryptGetProvParam"), W("!bResult"));
        if (FAILED(hr)) return hr;
    }
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_ProviderParamSize, dwParam,
                     size);
    if (size == 0) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::CertificateServices, CertificateServices_ProviderParamEmpty,
                         dwParam);
        return E_FAIL;
    }
    // One byte more than asked for, zeroed, so the text stays terminated whatever the provider writes.
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[static_cast<std::size_t>(size) + 1]());
    if (!buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!pbData"));
        return E_OUTOFMEMORY;
    }
    DWORD read = size;
    if (!CryptGetProvParam(hProv, dwParam, buffer.get(), &read, 0)) {
        const HRESULT hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CryptGetProvParam"), W("!bResult"));
        // The buffer is released here rather than left to the caller: the out-parameter of a
        // failed call never holds one.
        if (FAILED(hr)) return hr;
        read = size;
    }
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_ProviderParamRead, dwParam,
                     read);
    *ppbData = buffer.release();
    if (pcbData) *pcbData = read;
    return S_OK;
}

namespace {

// Acquires the certificate's private key and reads one narrow provider parameter as a new wide
// string; the size excludes the terminator.
HRESULT ReadKeyProviderText(TraceHelper& trace, PCCERT_CONTEXT pCertContext, DWORD dwParam, LPWSTR* ppwszText,
                            DWORD* pcchText) {
    if (!pCertContext) return E_INVALIDARG;
    if (!ppwszText) return E_POINTER;
    *ppwszText = nullptr;

    certs::ScopedProvider provider;
    DWORD keySpec = 0;
    if (!CryptAcquireCertificatePrivateKey(pCertContext, 0, nullptr, provider.put(), &keySpec, nullptr)) {
        const HRESULT hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CryptAcquireCertificatePrivateKey FAILED."), W("!bResult"));
        if (FAILED(hr)) return hr;
    }

    BYTE* raw = nullptr;
    HRESULT hr = GetProviderInfo(provider.get(), dwParam, &raw, nullptr);
    std::unique_ptr<BYTE[]> narrow(raw);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("GetProviderInfo FAILED."), W("FAILED(hResult)"));
        return hr;
    }

    LPWSTR wide = nullptr;
    int length = 0;
    hr = UTF8ToUTF16(reinterpret_cast<LPCSTR>(narrow.get()), &wide, &length);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("UTF8ToUTF16 FAILED."), W("FAILED(hResult)"));
        return hr;
    }
    *ppwszText = wide;
    if (pcchText) *pcchText = static_cast<DWORD>(length);
    return S_OK;
}

}  // namespace

HRESULT GetCertProviderName(PCCERT_CONTEXT pCertContext, LPWSTR* ppwszProviderName, DWORD* pcchProviderName) {
    TraceHelper trace("GetCertProviderName");
    return ReadKeyProviderText(trace, pCertContext, PP_NAME, ppwszProviderName, pcchProviderName);
}

HRESULT GetCertContainerName(PCCERT_CONTEXT pCertContext, LPWSTR* ppwszContainerName, DWORD* pcchContainerName) {
    TraceHelper trace("GetCertContainerName");
    return ReadKeyProviderText(trace, pCertContext, PP_CONTAINER, ppwszContainerName, pcchContainerName);
}
