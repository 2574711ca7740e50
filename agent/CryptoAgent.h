// The crypto agent behind the scripting object: the selected certificate, the last status code,
// and the four script operations.
#pragma once

#include "resources/status_codes.h"
#include "pal/types.h"
#include "pal/wincrypt_base.h"
#include "pal/wincrypt_cert.h"

struct UNREGISTERED_CERT_CONTEXT;
class PickerCancellation;

// Held by value in the scripting object; not copyable (it owns the selected certificate).
class CCryptoAgent final {
public:
    CCryptoAgent();
    ~CCryptoAgent();
    CCryptoAgent(const CCryptoAgent&) = delete;
    CCryptoAgent& operator=(const CCryptoAgent&) = delete;

    // Chooses the signing certificate; *pbSelected is VARIANT_TRUE only after a selection.
    virtual HRESULT SelectCertificate(LPCWSTR lpwSubjectDNFilter, LPCWSTR lpwIssuerDNFilter,
                                      LPCWSTR lpwSNFilter, LPCWSTR lpwSM2CSPNameList,
                                      VARIANT_BOOL* pbSelected);
    // One attribute of the selected certificate as a new BSTR owned by the caller.
    virtual HRESULT GetSignCertInfo(LPCWSTR lpwInfoType, BSTR* pbstrInfo);
    // PKCS#7 SignedData of the UTF-8 form of the source text, as one line of Base64.
    virtual HRESULT SignMsgPKCS7(LPCWSTR lpwSourceData, LPCWSTR lpwHashAlg, VARIANT_BOOL bAttach,
                                 BSTR* pbstrSignature);
    // The message of the last status code followed by "\n(0x%08x)"; always returns S_OK unless
    // the result string cannot be allocated (E_OUTOFMEMORY, *pbstrDesc null).
    virtual HRESULT GetLastErrorDesc(BSTR* pbstrDesc);

    HRESULT LastError() const { return m_hrLastError; }
    // Records the status of an operation the scripting object refused before calling it (a page
    // whose origin may not use the agent), as the operation itself records its own.
    void RecordRefusal(HRESULT hrStatus) { m_hrLastError = hrStatus; }
    // The same for a SelectCertificate refused before it reached the agent (a filter it cannot take
    // as written): the call was meant to replace the selection, so, as when the search itself fails,
    // none is left, unless a waiting call owns the selection.
    void RecordRefusedSelection(HRESULT hrStatus);
    // Ends what a call of this agent waits for as cancelled (its instance is going away): the
    // picker of SelectCertificate, or a PIN dialog of the provider that SignMsgPKCS7 signs with;
    // the call then returns as after Cancel. Nothing happens when no call waits.
    void CancelPicker();

private:
    friend struct CryptoAgentTestPeer;  // tests place selections the search never yields
    class BusyScope;
    // Frees the stored selection (either field) and leaves the agent without one.
    void ReleaseSelection();
    // The certificate GetSignCertInfo describes: the container record's for SM2, else the store's.
    PCCERT_CONTEXT SelectedCertificate() const;
    // True, with 0x800700AA recorded, while SelectCertificate or SignMsgPKCS7 may wait for the
    // user: the picker's and a PIN dialog's nested loops run page script, which may call this agent
    // again and must find it unchanged (the signature goes on with the selection it began with).
    bool RefuseWhileBusy();

    HRESULT m_hrLastError;
    BOOL m_bSM2Certificate;
    PCCERT_CONTEXT m_pSignCertContext;
    UNREGISTERED_CERT_CONTEXT* m_pUnregisteredSignCertContext;
    // The waiting call's cancellation while SelectCertificate or SignMsgPKCS7 runs, else null.
    PickerCancellation* m_pPickerCancellation;
};

// CALG_SHA1 for "SHA-1", CALG_SHA_256 for "SHA-256" (letter case ignored); 0 for any other name.
ALG_ID GetHashAlgorithmIDByName(LPCWSTR lpwHashAlg);
