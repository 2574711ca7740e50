// The picker window: a GTK dialog with the drawn certificate list. Internal to ui/.
#pragma once

#include "ui/certificate_dialogs.h"

// Runs the picker modally on the calling thread (a nested main loop of the default main context).
// Returns SELECT_DIALOG_OK, SELECT_DIALOG_CANCEL, or SELECT_DIALOG_NOT_CREATED when GTK cannot
// reach a display; *phrErrorCode is the dialog's error code (0 after OK, 0x20001002 after Cancel,
// a failure status when the dialog could not be set up).
int RunPickerWindow(const SelectDialogParameters* pParameters, PCCERT_CONTEXT* ppCertificate, HRESULT* phrErrorCode);
