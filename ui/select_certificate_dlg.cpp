#include "ui/select_certificate_dlg.h"

#include "ui/gtk_session.h"

int RunPickerWindow(const SelectDialogParameters*, PCCERT_CONTEXT* ppCertificate, HRESULT* phrErrorCode) {
    *ppCertificate = nullptr;
    *phrErrorCode = S_OK;
    if (!EnsureGtkDisplay()) return SELECT_DIALOG_NOT_CREATED;
    return SELECT_DIALOG_NOT_CREATED;
}
