// The picker's model on every platform: the display items built from its store, and OK's choice.
// Internal to ui/.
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

// OK's choice: a duplicate of the certificate of items[index] in *ppCertificate, which the caller
// frees. S_OK; S_FALSE when index names no item (the list is empty); the last-error mapping when
// the certificate cannot be duplicated.
HRESULT DuplicateChosenCertificate(const DisplayItemList& items, int index, PCCERT_CONTEXT* ppCertificate);
