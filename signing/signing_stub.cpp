// Placeholder entry points until the encoders land.
#include "signing/signing.h"

HRESULT SignBinaryData(PCCERT_CONTEXT&, const BYTE*, DWORD, ALG_ID, BOOL, BSTR*) { return E_NOTIMPL; }

HRESULT SM2SignBinaryDatabyUnregisteredCert(const UNREGISTERED_CERT_CONTEXT*, const BYTE*, DWORD, BOOL, LPCSTR,
                                            BSTR*) {
    return E_NOTIMPL;
}
