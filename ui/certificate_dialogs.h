// The functions in front of the picker window. Internal to ui/.
#pragma once

#include "pal/types.h"
#include "pal/wincrypt_cert.h"
#include "ui/ui.h"

// What the picker window is created with; text fields may be null.
struct SelectDialogParameters {
    HINSTANCE hResourceModule;
    HCERTSTORE hCertStore;
    HWND hOwnerWindow;
    LPCWSTR pwszTitle;
    LPCWSTR pwszDisplayString;  // heading; always null from CustomCryptUIDlgSelectCertificateFromStore
    DWORD dwReserved;
    LPCWSTR pwszOKText;
    LPCWSTR pwszCancelText;
};

// Dialog end results of RunSelectCertificateDialog.
constexpr int SELECT_DIALOG_OK = 1;
constexpr int SELECT_DIALOG_CANCEL = 2;
constexpr int SELECT_DIALOG_NOT_CREATED = -1;
// No window could be made (no display, GTK cannot start).
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS_OR_NO_WINDOW = 1406;

// The error code of Cancel: the customer bit and message 4098.
constexpr HRESULT SELECT_DIALOG_CANCELED = 0x20001002;

// The platform's picker window, run on the calling thread. SELECT_DIALOG_NOT_CREATED when no
// window can be made; otherwise the dialog's end result, with its chosen certificate (a new
// reference or null) and error code (0 after OK, SELECT_DIALOG_CANCELED after Cancel, the failure
// of a failed start).
int RunPickerWindow(const SelectDialogParameters* pParameters, PCCERT_CONTEXT* ppCertificate, HRESULT* phrErrorCode);

// The chosen certificate of the store, a new reference the caller frees, or null; the thread's
// last error is 0 with a certificate, otherwise the dialog's error (87 for a bad request).
PCCERT_CONTEXT CustomCryptUIDlgSelectCertificateFromStore(HCERTSTORE hCertStore,
                                                          const SelectCertificateRequest* pRequest);
// Creates and runs the picker modally; 1 after OK, 2 after Cancel or a failed start, -1 when no
// window could be made (the error code is then 1406 unless the dialog gave another).
int RunSelectCertificateDialog(const SelectDialogParameters* pParameters, PCCERT_CONTEXT* ppCertificate,
                               HRESULT* phrErrorCode);
