// The certificate viewer: gcr's certificate widget in a window modal to its parent. Internal to ui/.
#pragma once

#include "pal/types.h"
#include "pal/wincrypt_cert.h"

// The viewing request. Purposes, stores and extra pages are not offered by the viewer and must be
// absent.
struct CRYPTUI_VIEWCERTIFICATE_STRUCTW {
    DWORD dwSize;
    HWND hwndParent;  // an X11 window of this process, or 0
    DWORD dwFlags;
    LPCWSTR szTitle;  // null: the viewer's own title
    PCCERT_CONTEXT pCertContext;
    LPCSTR* rgszPurposes;
    DWORD cPurposes;
    DWORD cStores;
    void* rghStores;
    DWORD cPropSheetPages;
    void* rgPropSheetPages;
    DWORD nStartPage;
};

// Shows the certificate and returns when the viewer is closed: TRUE, or FALSE with
// ERROR_INVALID_PARAMETER for a malformed request and 1406 when no window can be made.
// *pfPropertiesChanged (optional) is always FALSE: the viewer changes nothing.
BOOL CryptUIDlgViewCertificateW(const CRYPTUI_VIEWCERTIFICATE_STRUCTW* pCertViewInfo, BOOL* pfPropertiesChanged);
