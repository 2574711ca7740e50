// Building the picker's display items from its store: the same on every platform. Internal to ui/.
#pragma once

#include "certs/cert_filter.h"
#include "pal/types.h"
#include "pal/wincrypt_cert.h"
#include "ui/display_item.h"

// String-table entries of the picker.
constexpr UINT IDS_SELECT_CERTIFICATE = 203;
constexpr UINT IDS_ISSUER_FORMAT = 205;
constexpr UINT IDS_SERIAL_FORMAT = 206;
constexpr UINT IDS_VALIDITY_FORMAT = 207;
constexpr UINT IDS_DIALOG_TITLE = 210;
constexpr UINT IDS_OK = 211;
constexpr UINT IDS_CANCEL = 212;

// The dialog's LoadCertificates: reads the store's certificates into certificates (owned by the
// caller) and builds one display item per certificate with the texts of hResourceInstance's
// string tables, sorted for display. S_OK, or the first failing step's status, after which both
// lists are empty (the certificates freed).
HRESULT LoadCertificateItems(HINSTANCE hResourceInstance, HCERTSTORE hCertStore, CertificateSet& certificates,
                             DisplayItemList& items);
