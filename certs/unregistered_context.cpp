// Making, copying and releasing key-container certificate records.
#include <memory>
#include <new>

#include "certs/cert_handles.h"
#include "certs/unregistered_cert.h"
#include "trace/trace.h"

namespace {

// Refuses a null or empty name, and one that does not fit a record, before anything is copied.
bool UsableName(LPCWSTR name, WORD emptyMessage) {
    // A null or empty name is traced with the message the caller passes, so provider and container
    // failures stay distinct.
    if (!name || !*name) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::KeyContainer, emptyMessage);
        return false;
    }
    const std::size_t length = pal_wcslen(name);
    // The length excludes the terminator. A 259-character name fits with its terminator in the
    // 260-unit array, while 260 is refused, so the copies below never truncate.
    if (length >= UNREGISTERED_CERT_NAME_LENGTH) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::KeyContainer, KeyContainer_NameTooLong,
                         static_cast<std::uint32_t>(length));
        return false;
    }
    return true;
}

}  // namespace

// Releases the record's certificate reference and then the record itself. A null record is
// ignored.
void CertFreeUnregisteredCertContext(UNREGISTERED_CERT_CONTEXT* pUnregisteredCertContext) {
    TraceHelper trace("CertFreeUnregisteredCertContext");
    if (!pUnregisteredCertContext) return;
    CertFreeCertificateContext(pUnregisteredCertContext->pCertContext);
    delete pUnregisteredCertContext;
}

void RemoveAllUnregisteredCertificates(UnregisteredCertificateList& certificates) {
    TraceHelper trace("RemoveAllUnregisteredCertificates");
    // Each record is released once and the list is then cleared, so its records must not also be
    // freed elsewhere.
    for (UNREGISTERED_CERT_CONTEXT* record : certificates) CertFreeUnregisteredCertContext(record);
    certificates.clear();
}

// Takes the container name before the certificate and the provider name. The duplicate below
// passes its arguments in this same order.
HRESULT CertCreateUnregisteredCertContext(LPCWSTR pwszContainerName, PCCERT_CONTEXT pCertContext,
                                          LPCWSTR pwszProviderName, DWORD dwKeySpec,
                                          UNREGISTERED_CERT_CONTEXT** ppUnregisteredCertContext) {
    TraceHelper trace("CertCreateUnregisteredCertContext");
    // Both names are validated before any allocation, so a refusal leaves nothing to clean up and
    // the output pointer unwritten.
    if (!ppUnregisteredCertContext) return E_POINTER;
    if (!pCertContext) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::KeyContainer, KeyContainer_NullCertificate);
        return E_INVALIDARG;
    }
    if (!UsableName(pwszProviderName, KeyContainer_EmptyProviderName) ||
        !UsableName(pwszContainerName, KeyContainer_EmptyContainerName))
        return E_INVALIDARG;

    // Value-initialization zero-fills both names and leaves pCertContext null until the duplicate
    // is stored.
    std::unique_ptr<UNREGISTERED_CERT_CONTEXT> record(new (std::nothrow) UNREGISTERED_CERT_CONTEXT{});
    if (!record) {
        TRACE_STEP(E_OUTOFMEMORY, W("new UNREGISTERED_CERT_CONTEXT"), W("!pUnregisteredCertContext"));
        return E_OUTOFMEMORY;
    }
    pal_wcsncpy_s(record->wszProviderName, UNREGISTERED_CERT_NAME_LENGTH, pwszProviderName);
    pal_wcsncpy_s(record->wszContainerName, UNREGISTERED_CERT_NAME_LENGTH, pwszContainerName);
    record->dwKeySpec = dwKeySpec;
    record->pCertContext = CertDuplicateCertificateContext(pCertContext);
    // On a failed duplication the owning pointer deletes the record, which holds no reference yet,
    // and the output pointer stays unwritten.
    if (!record->pCertContext) {
        HRESULT hr = certs::LastErrorStatus();
        if (!FAILED(hr)) hr = E_FAIL;
        TRACE_STEP(hr, W("CertDuplicateCertificateContext"), W("!pCertContext"));
        return hr;
    }
    *ppUnregisteredCertContext = record.release();
    return S_OK;
}

HRESULT CertDuplicateUnregisteredCertContext(const UNREGISTERED_CERT_CONTEXT* pSource,
                                             UNREGISTERED_CERT_CONTEXT** ppCopy) {
    TraceHelper trace("CertDuplicateUnregisteredCertContext");
    if (!ppCopy) return E_POINTER;
    // A source with a null certificate or an empty name is refused here. Name length is checked
    // again by the create call.
    if (!pSource || !pSource->pCertContext || !pSource->wszProviderName[0] || !pSource->wszContainerName[0]) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::KeyContainer, KeyContainer_InvalidSource);
        return E_INVALIDARG;
    }
    UNREGISTERED_CERT_CONTEXT* copy = nullptr;
    // The copy takes its own certificate reference, so freeing either record leaves the other
    // valid. On failure *ppCopy is left untouched.
    const HRESULT hr = CertCreateUnregisteredCertContext(pSource->wszContainerName, pSource->pCertContext,
                                                         pSource->wszProviderName, pSource->dwKeySpec, &copy);
    if (FAILED(hr)) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::KeyContainer, KeyContainer_DuplicateFailed, hr);
        return hr;
    }
    *ppCopy = copy;
    return S_OK;
}
