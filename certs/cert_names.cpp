// Subject, issuer and common name of a certificate as wide strings.
#include <algorithm>
#include <memory>
#include <new>

#include "certs/cert_handles.h"
#include "certs/cert_query.h"
#include "trace/trace.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Values are never quoted and the RDNs come last-encoded first, the form the filters compare.
constexpr DWORD kNameFlags = CERT_NAME_STR_NO_QUOTING_FLAG | CERT_NAME_STR_REVERSE_FLAG;

// A zeroed buffer of count units; one unit at least, so that it always holds a terminator.
std::unique_ptr<WCHAR[]> NewZeroedText(DWORD count) {
    return std::unique_ptr<WCHAR[]>(new (std::nothrow) WCHAR[std::max<DWORD>(count, 1)]());
}

// The name is not const: CertNameToStrW takes a PCERT_NAME_BLOB.
// CertNameToStrW reports a name it cannot read by an empty text (1) and the last error, so the
// last error is cleared first to tell that apart from a name that is empty.
DWORD NameToStr(CERT_NAME_BLOB* name, DWORD strType, LPWSTR buffer, DWORD count, HRESULT* status) {
    SetLastError(0);
    const DWORD written = CertNameToStrW(kEncoding, name, strType, buffer, count);
    *status = written <= 1 ? certs::LastErrorStatus() : S_OK;
    return written;
}

// Both name readers: size query, zeroed buffer, second call into it.
HRESULT ReadName(TraceHelper& trace, CERT_NAME_BLOB* name, DWORD strType, LPWSTR* ppwszName,
                 DWORD* pcchName) {
    HRESULT hr = S_OK;
    const DWORD needed = NameToStr(name, strType, nullptr, 0, &hr);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("CertNameToStr"), W("dwSize == 0"));
        return hr;
    }
    std::unique_ptr<WCHAR[]> buffer = NewZeroedText(needed);
    if (!buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("Dispatch memory failed."), W("!lpwszName"));
        return E_OUTOFMEMORY;
    }
    const DWORD written = NameToStr(name, strType, buffer.get(), needed, &hr);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("CertNameToStr"), W("dwSize == 0"));
        return hr;
    }
    *ppwszName = buffer.release();
    if (pcchName) *pcchName = written;
    return S_OK;
}

bool ValidCertificate(PCCERT_CONTEXT pCertContext) { return pCertContext && pCertContext->pCertInfo; }

}  // namespace

HRESULT GetCertSubject(PCCERT_CONTEXT pCertContext, LPWSTR* ppwszSubject, DWORD* pcchSubject, DWORD dwStrType) {
    TraceHelper trace("GetCertSubject");
    if (!ValidCertificate(pCertContext)) return E_INVALIDARG;
    if (!ppwszSubject) return E_POINTER;
    *ppwszSubject = nullptr;
    return ReadName(trace, &pCertContext->pCertInfo->Subject, dwStrType | kNameFlags, ppwszSubject, pcchSubject);
}

HRESULT GetCertIssuer(PCCERT_CONTEXT pCertContext, LPWSTR* ppwszIssuer, DWORD* pcchIssuer) {
    TraceHelper trace("GetCertIssuer");
    if (!ValidCertificate(pCertContext)) return E_INVALIDARG;
    if (!ppwszIssuer) return E_POINTER;
    *ppwszIssuer = nullptr;
    return ReadName(trace, &pCertContext->pCertInfo->Issuer, CERT_X500_NAME_STR | kNameFlags, ppwszIssuer,
                    pcchIssuer);
}

HRESULT GetCertCN(PCCERT_CONTEXT pCertContext, LPWSTR* ppwszCN, DWORD* pcchCN) {
    TraceHelper trace("GetCertCN");
    if (!ValidCertificate(pCertContext)) return E_INVALIDARG;
    if (!ppwszCN) return E_POINTER;
    *ppwszCN = nullptr;

    const DWORD needed = CertGetNameStringW(pCertContext, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (needed == 0) {
        const HRESULT hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CertGetNameString"), W("dwSize == 0"));
        if (FAILED(hr)) return hr;
    }
    std::unique_ptr<WCHAR[]> buffer = NewZeroedText(needed);
    if (!buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("New memory failed."), W("!lpwszCN"));
        return E_OUTOFMEMORY;
    }
    const DWORD written =
        CertGetNameStringW(pCertContext, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buffer.get(), needed);
    if (written == 0 && needed != 0) {
        const HRESULT hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CertGetNameString"), W("dwSize == 0"));
        if (FAILED(hr)) return hr;
    }
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_CommonName,
                     static_cast<const WCHAR*>(buffer.get()));
    *ppwszCN = buffer.release();
    if (pcchCN) *pcchCN = written;
    return S_OK;
}
