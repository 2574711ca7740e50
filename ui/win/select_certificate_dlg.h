// The picker on Windows: the modal dialog of template 101 with the owner-drawn certificate list.
// Internal to ui/win/.
#pragma once

#include <windows.h>

#include "certs/cert_filter.h"
#include "ui/certificate_dialogs.h"
#include "ui/display_item.h"
#include "ui/win/certificate_list.h"

// Resource numbers of the dialog template and its controls.
constexpr WORD IDD_SELECT_CERTIFICATE = 101;
constexpr int IDC_CERTIFICATE_LIST = 1001;

class CSelectCertificateDlg {
public:
    // Starts GDI+ for the dialog's images.
    CSelectCertificateDlg();
    // Releases the list's images, then shuts GDI+ down.
    ~CSelectCertificateDlg();
    CSelectCertificateDlg(const CSelectCertificateDlg&) = delete;
    CSelectCertificateDlg& operator=(const CSelectCertificateDlg&) = delete;

    // DialogBoxParamW with template 101 of hInstance and the parameters as the creation value:
    // 1 after OK, 2 after Cancel or a failed start, -1 when the dialog could not be created.
    INT_PTR DoModal(HINSTANCE hInstance, HWND hOwner, const SelectDialogParameters* pParameters);
    // Ends the running dialog as Cancel does (the page that waits for it went away).
    void Cancel() { OnCancel(); }

    HRESULT LoadCertificates(HCERTSTORE hCertStore);
    PCCERT_CONTEXT GetSelectedCertificate() const { return m_pstCertificate; }
    HRESULT GetErrorCode() const { return m_hrErrorCode; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    // Hands an owner-draw or notification message back to the control it came from.
    bool ReflectToControl(UINT uMsg, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog(const SelectDialogParameters* pParameters);
    void CentreWindow(HWND hOwner);
    void AdjustWindowSize();
    void OnOK();
    void OnCancel();
    void OnPaint();
    void OnDestroy();
    void EndDialog(INT_PTR result);

    HWND m_hWnd = nullptr;
    HINSTANCE m_hResourceInstance = nullptr;
    BOOL m_bNewerSystem = 0;
    WCHAR m_szDisplayString[128] = {};
    CertificateSet m_vecCertificates;
    DisplayItemList m_vecItems;
    CCertificateList m_listCertificates;
    HRESULT m_hrErrorCode = S_OK;
    PCCERT_CONTEXT m_pstCertificate = nullptr;
    ULONG_PTR m_gdiplusToken = 0;
    bool m_bEnded = false;
};
