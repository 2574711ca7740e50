// The picker window: a GTK window laid out like the dialog template, with the drawn certificate
// list, run modally on the calling thread. Internal to ui/.
#pragma once

#include <gtk/gtk.h>

#include "certs/cert_filter.h"
#include "ui/certificate_dialogs.h"
#include "ui/certificate_list.h"
#include "ui/dialog_keys.h"
#include "ui/display_item.h"
#include "ui/load_certificates.h"

// Client-area layout in pixels (the template's dialog units at the shell font's 6 x 13 base).
constexpr int kDialogWidth = 423, kDialogHeight = 535;
constexpr int kListX = 20, kListY = 60, kListWidth = 383, kListHeight = 429;
constexpr int kOkX = 255, kCancelX = 338, kButtonY = 497, kButtonWidth = 75, kButtonHeight = 23;
constexpr int kSeparatorX = 10, kSeparatorY = 44, kSeparatorWidth = 402;
// The thin dialog frame of the list (2 x this is added to the rows' height).
constexpr int kDialogFrame = 3;

class CSelectCertificateDlg {
public:
    // The module whose string tables are read; the dialog's parameters may replace it.
    explicit CSelectCertificateDlg(HINSTANCE hResourceInstance = nullptr);
    ~CSelectCertificateDlg();
    CSelectCertificateDlg(const CSelectCertificateDlg&) = delete;
    CSelectCertificateDlg& operator=(const CSelectCertificateDlg&) = delete;

    // Creates the window, initialises it and, when that succeeds, shows it and runs the nested
    // loop until it ends. Returns the end result (1 OK, 2 Cancel or a failed start).
    int DoModal(const SelectDialogParameters* pParameters);

    // Ends the running dialog as Cancel does.
    void Cancel() { OnCancel(); }

    HRESULT LoadCertificates(HCERTSTORE hCertStore);
    PCCERT_CONTEXT GetSelectedCertificate() const { return m_pstCertificate; }
    HRESULT GetErrorCode() const { return m_hrErrorCode; }
    const DisplayItemList& Items() const { return m_vecItems; }

private:
    BOOL OnInitDialog(const SelectDialogParameters* pParameters);
    void AdjustWindowSize();
    void OnOK();
    void OnCancel();
    void OnPaint(cairo_t* cr);
    void OnDestroy();
    void EndDialog(int result);
    void CentreOverOwner(HWND hOwner);
    bool OnKeyPress(GdkEventKey* event);
    bool OnKeyRelease(GdkEventKey* event);

    static gboolean PaintThunk(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean DeleteThunk(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean KeyThunk(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean KeyReleaseThunk(GtkWidget*, GdkEventKey* event, gpointer self);
    static void OkThunk(GtkButton*, gpointer self);
    static void CancelThunk(GtkButton*, gpointer self);

    HINSTANCE m_hResourceInstance = nullptr;
    BOOL m_bNewerSystem = 0;
    WCHAR m_szDisplayString[128] = {};
    CertificateSet m_vecCertificates;
    DisplayItemList m_vecItems;
    CCertificateList m_listCertificates;
    HRESULT m_hrErrorCode = S_OK;
    PCCERT_CONTEXT m_pstCertificate = nullptr;

    GtkWidget* m_pWindow = nullptr;
    GtkWidget* m_pLayout = nullptr;
    GtkWidget* m_pHeading = nullptr;
    GtkWidget* m_pOK = nullptr;
    GtkWidget* m_pCancel = nullptr;
    GdkWindow* m_pOwner = nullptr;  // the foreign owner window, when there is one
    GMainLoop* m_pLoop = nullptr;
    int m_nResult = 0;
    bool m_bEnded = false;
    CDialogKeys m_keys;             // Enter and Escape on their release
    int m_nLeft = 0, m_nTop = 0;    // the window's position, set by the centring and the sizing
    GdkRectangle m_rcMonitor{};     // the monitor the window is placed on
};

