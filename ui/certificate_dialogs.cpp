// The selection entry points: the single-candidate shortcut, the temporary store and the request.
#include "ui/certificate_dialogs.h"

#include <memory>

#include "pal/window.h"
#include "resources/status_codes.h"
#include "trace/trace.h"

namespace {

// Closes the store with flags 0 when the StorePtr goes out of scope, so each early return from
// CustomCryptUIDlgSelectCertificate releases the temporary memory store.
struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;

// Turns the thread's last error into a status through StatusFromError. Each caller still checks
// FAILED on the result and falls back to E_FAIL, so a step that failed never returns a success
// code.
HRESULT LastErrorStatus() { return StatusFromError(GetLastError()); }

}  // namespace

// A null output pointer is refused with E_POINTER before anything else, and a null request with
// E_INVALIDARG. *ppSelectedCert is written only on S_OK, so on any failure the caller's value
// stays as it was.
HRESULT CustomCryptUIDlgSelectCertificate(const SelectCertificateRequest* pRequest,
                                          PCCERT_CONTEXT* ppSelectedCert, CertificateSet certificates) {
    TraceHelper trace("CustomCryptUIDlgSelectCertificate");
    if (!ppSelectedCert) return E_POINTER;
    // Without a request there is no field to read: a missing request is refused whatever the set.
    if (!pRequest) {
        TRACE_STEP(E_INVALIDARG, W("Check request"), W("pRequest == NULL"));
        return E_INVALIDARG;
    }

    // Field 3 reads alike in both kinds: a kind-1 request with a title always shows the window.
    const bool showAlways = pRequest->uField3 != 0;
    // With field 3 zero and exactly one candidate, that certificate is returned without a window.
    // With two candidates, or with field 3 set, the picker runs. With zero candidates the store
    // path runs on an empty store.
    if (!showAlways && certificates.size() == 1) {
        PCCERT_CONTEXT duplicate = CertDuplicateCertificateContext(certificates[0]);
        if (!duplicate) {
            const HRESULT hr = LastErrorStatus();
            TRACE_STEP(hr, W("CertDuplicateCertificateContext"), W("pstSelectedCert == NULL"));
            return FAILED(hr) ? hr : E_FAIL;
        }
        TRACE_STEP(S_OK, W("CertDuplicateCertificateContext"), nullptr);
        *ppSelectedCert = duplicate;
        return S_OK;
    }

    // A memory store accepting both encodings holds the candidates, because the picker reads only
    // from a store.
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, nullptr));
    if (!store) {
        const HRESULT hr = LastErrorStatus();
        TRACE_STEP(hr, W("CertOpenStore"), W("hCacheCertStore == NULL"));
        return FAILED(hr) ? hr : E_FAIL;
    }
    TRACE_STEP(S_OK, W("CertOpenStore"), nullptr);

    // CERT_STORE_ADD_USE_EXISTING keeps a certificate already in the store instead of adding it
    // again, so a duplicate in the set appears once. The first add that fails ends the call.
    for (PCCERT_CONTEXT certificate : certificates) {
        if (CertAddCertificateContextToStore(store.get(), certificate, CERT_STORE_ADD_USE_EXISTING, nullptr) ==
            FALSE) {
            const HRESULT hr = LastErrorStatus();
            TRACE_STEP(hr, W("CertAddCertificateContextToStore"), W("bRetCode == FALSE"));
            return FAILED(hr) ? hr : E_FAIL;
        }
    }
    TRACE_STEP(S_OK, W("CertAddCertificateContextToStore"), nullptr);

    // The picker reports failure only through the thread's last error, so that error is read
    // straight after the call, before any other call can change it.
    PCCERT_CONTEXT selected = CustomCryptUIDlgSelectCertificateFromStore(store.get(), pRequest);
    if (!selected) {
        HRESULT hr = LastErrorStatus();
        // A dialog that ended without a certificate and without a reason still failed.
        if (!FAILED(hr)) hr = E_FAIL;
        TRACE_STEP(hr, W("CustomCryptUIDlgSelectCertificateFromStore"), W("pstSelectedCert == NULL"));
        return hr;
    }
    TRACE_STEP(S_OK, W("CustomCryptUIDlgSelectCertificateFromStore"), nullptr);
    *ppSelectedCert = selected;
    return S_OK;
}

// Returns null with last error ERROR_INVALID_PARAMETER for a null request or for any kind other
// than 0 or 1.
PCCERT_CONTEXT CustomCryptUIDlgSelectCertificateFromStore(HCERTSTORE hCertStore,
                                                          const SelectCertificateRequest* pRequest) {
    TraceHelper trace("CustomCryptUIDlgSelectCertificateFromStore");
    // Only whether a store was given is traced. The title and display string are traced as null.
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateDialogs, CertificateDialogs_StoreHandle, hCertStore != nullptr);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateDialogs, CertificateDialogs_Title, static_cast<LPCWSTR>(nullptr));
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateDialogs, CertificateDialogs_DisplayString,
                     static_cast<LPCWSTR>(nullptr));

    SelectDialogParameters parameters{};
    parameters.hCertStore = hCertStore;
    // The active window is the default owner. Either request kind can replace it with an explicit
    // handle.
    parameters.hOwnerWindow = GetActiveWindow();

    if (!pRequest) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // In kind 0, field 4 equal to 1 means field 5 holds the owner. In kind 1, fields 3 to 5 are
    // the title, OK and Cancel texts, and field 6 equal to 1 means field 7 holds the owner. Any
    // other flag value keeps the active window.
    if (pRequest->dwKind == 0) {
        parameters.hResourceModule = pRequest->hResourceModule;
        if (pRequest->uField4 == 1) parameters.hOwnerWindow = reinterpret_cast<HWND>(pRequest->uField5);
    } else if (pRequest->dwKind == 1) {
        parameters.hResourceModule = pRequest->hResourceModule;
        parameters.pwszTitle = reinterpret_cast<LPCWSTR>(pRequest->uField3);
        parameters.pwszOKText = reinterpret_cast<LPCWSTR>(pRequest->uField4);
        parameters.pwszCancelText = reinterpret_cast<LPCWSTR>(pRequest->uField5);
        if (pRequest->uField6 == 1) parameters.hOwnerWindow = reinterpret_cast<HWND>(pRequest->uField7);
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The owner handle is traced truncated to 32 bits.
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateDialogs, CertificateDialogs_OwnerWindow,
                     static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(parameters.hOwnerWindow)));

    PCCERT_CONTEXT certificate = nullptr;
    HRESULT hrErrorCode = S_OK;
    RunSelectCertificateDialog(&parameters, &certificate, &hrErrorCode);
    // The dialog's code becomes the last error, so a chosen certificate leaves 0 and Cancel leaves
    // SELECT_DIALOG_CANCELED.
    SetLastError(static_cast<DWORD>(hrErrorCode));
    return certificate;
}

// Wraps RunPickerWindow with tracing and a default error code. Both output pointers may be null.
int RunSelectCertificateDialog(const SelectDialogParameters* pParameters, PCCERT_CONTEXT* ppCertificate,
                               HRESULT* phrErrorCode) {
    TraceHelper trace("RunSelectCertificateDialog");
    PCCERT_CONTEXT certificate = nullptr;
    HRESULT hrErrorCode = S_OK;
    const int result = RunPickerWindow(pParameters, &certificate, &hrErrorCode);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateDialogs, CertificateDialogs_DialogResult, result);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateDialogs, CertificateDialogs_ErrorCode,
                     static_cast<std::uint32_t>(hrErrorCode));
    // If no window was made and no code was given, 1406 is used, so the caller's last error is not
    // 0 while no certificate is returned.
    if (result == SELECT_DIALOG_NOT_CREATED && hrErrorCode == S_OK)
        hrErrorCode = static_cast<HRESULT>(ERROR_CANNOT_FIND_WND_CLASS_OR_NO_WINDOW);
    // Without an output pointer, the new reference from the picker is freed here rather than
    // dropped.
    if (ppCertificate) *ppCertificate = certificate;
    else if (certificate) CertFreeCertificateContext(certificate);
    if (phrErrorCode) *phrErrorCode = hrErrorCode;
    return result;
}
