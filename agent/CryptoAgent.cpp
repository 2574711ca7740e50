/*
 * Holds the agent's lifetime and its shared state. The constructor registers the crypto library's
 * digests, and the destructor frees the selection and then tears down the library's tables.
 * ReleaseSelection frees whichever selection field is set. RecordRefusedSelection and
 * RefuseWhileBusy both consult m_pPickerCancellation, which BusyScope sets only while a call may
 * wait for the user, so a nested call from page script leaves the waiting call's selection alone.
 * SelectedCertificate picks the container record's certificate or the store's according to
 * m_bSM2Certificate.
 */
#include "agent/CryptoAgent.h"

#include "agent/status_description.h"
#include "certs/unregistered_cert.h"
#include "pal/crypto_library.h"
#include "pal/wincrypt_cert.h"
#include "trace/trace.h"
#include "ui/ui.h"

CCryptoAgent::CCryptoAgent()
    : m_hrLastError(S_OK),
      m_bSM2Certificate(FALSE),
      m_pSignCertContext(nullptr),
      m_pUnregisteredSignCertContext(nullptr),
      m_pPickerCancellation(nullptr) {
    TraceHelper trace("CCryptoAgent::CCryptoAgent");
    pal::OpenSSLAddAllDigests();
}

CCryptoAgent::~CCryptoAgent() {
    TraceHelper trace("CCryptoAgent::~CCryptoAgent");
    ReleaseSelection();
    pal::CryptoCleanupAllExData();
    pal::ErrFreeStrings();
    pal::EvpCleanup();
}

void CCryptoAgent::ReleaseSelection() {
    if (m_pSignCertContext) {
        CertFreeCertificateContext(m_pSignCertContext);
        m_pSignCertContext = nullptr;
    }
    CertFreeUnregisteredCertContext(m_pUnregisteredSignCertContext);
    m_pUnregisteredSignCertContext = nullptr;
}

void CCryptoAgent::RecordRefusedSelection(HRESULT hrStatus) {
    // While a call waits for the user, the selection belongs to that call, so only the status is
    // recorded and nothing is freed.
    if (!m_pPickerCancellation) ReleaseSelection();
    m_hrLastError = hrStatus;
}

bool CCryptoAgent::RefuseWhileBusy() {
    if (!m_pPickerCancellation) return false;
    TraceHelper trace("CCryptoAgent::RefuseWhileBusy");
    m_hrLastError = HRESULT_FROM_WIN32(ERROR_BUSY);
    TRACE_STEP(m_hrLastError, W("Check no call waits for the user"), W("m_pPickerCancellation != NULL"));
    return true;
}

void CCryptoAgent::CancelPicker() {
    TraceHelper trace("CCryptoAgent::CancelPicker");
    if (m_pPickerCancellation) m_pPickerCancellation->Cancel();
}

PCCERT_CONTEXT CCryptoAgent::SelectedCertificate() const {
    // The SM2 flag can be set with no container record held; the result is then null, which
    // GetSignCertInfo reports as no certificate ready.
    if (m_bSM2Certificate) return m_pUnregisteredSignCertContext ? m_pUnregisteredSignCertContext->pCertContext : nullptr;
    return m_pSignCertContext;
}

HRESULT CCryptoAgent::GetLastErrorDesc(BSTR* pbstrDesc) {
    TraceHelper trace("CCryptoAgent::GetLastErrorDesc");
    if (!pbstrDesc) return E_POINTER;
    return DescribeStatus(m_hrLastError, pbstrDesc);
}
