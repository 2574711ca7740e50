// STAND-IN for the Win32 certificate picker, which belongs here: until it exists, one candidate
// is returned at once and a choice between several fails as if no window could be made.
#include "ui/ui.h"

HRESULT CustomCryptUIDlgSelectCertificate(const SelectCertificateRequest* pRequest,
                                          PCCERT_CONTEXT* ppSelectedCert, CertificateSet certificates) {
    if (!pRequest || pRequest->dwKind > 1 || !ppSelectedCert) return E_INVALIDARG;
    const bool showAlways = pRequest->dwKind == 0 && pRequest->uField3 != 0;
    if (certificates.size() == 1 && !showAlways) {
        *ppSelectedCert = CertDuplicateCertificateContext(certificates.front());
        return S_OK;
    }
    return HRESULT_FROM_WIN32(ERROR_CANNOT_FIND_WND_CLASS);  // 0x8007057E
}
