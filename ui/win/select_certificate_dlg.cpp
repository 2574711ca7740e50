// The picker dialog: one dialog procedure that routes messages to the members, and reflects the
// owner-draw and notification messages to the control that sent them.
#include "ui/win/select_certificate_dlg.h"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "resources/status_codes.h"
#include "trace/trace.h"
#include "ui/card_layout.h"
#include "ui/load_certificates.h"
#include "ui/win/draw_text.h"
#include "ui/win/gdi_objects.h"

namespace {

// The dialog that DialogBoxParamW is creating on this thread, until its first message binds it.
thread_local CSelectCertificateDlg* g_pCreating = nullptr;

// Same mapping as elsewhere: a non-failure status becomes E_FAIL, so the init failure path always
// carries a failure code.
HRESULT LastErrorStatus() {
    const HRESULT hr = StatusFromError(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

int Height(const RECT& r) { return r.bottom - r.top; }
int Width(const RECT& r) { return r.right - r.left; }

}  // namespace

// The token stays at its initial 0 unless GdiplusStartup sets it. The destructor shuts GDI+ down
// only for a non-zero token.
CSelectCertificateDlg::CSelectCertificateDlg() {
    Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback, nothing suppressed
    Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr);
}

// The order matters. The list's images are GDI+ objects and must be disposed before
// GdiplusShutdown. The member's own destructor would run only after this body, too late, so they
// are released here.
CSelectCertificateDlg::~CSelectCertificateDlg() {
    OnDestroy();
    m_listCertificates.ReleaseImages();
    if (m_gdiplusToken) Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

INT_PTR CSelectCertificateDlg::DoModal(HINSTANCE hInstance, HWND hOwner, const SelectDialogParameters* pParameters) {
    m_hResourceInstance = hInstance;
    // The pointer is set before the call, so whichever message reaches DialogProc first on this
    // thread can bind it, even one sent ahead of WM_INITDIALOG. Clearing it afterwards drops a
    // binding that never happened when creation failed.
    g_pCreating = this;
    const INT_PTR result = DialogBoxParamW(hInstance, MAKEINTRESOURCEW(IDD_SELECT_CERTIFICATE), hOwner, DialogProc,
                                           reinterpret_cast<LPARAM>(pParameters));
    g_pCreating = nullptr;
    return result;
}

INT_PTR CALLBACK CSelectCertificateDlg::DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Once bound, DWLP_USER holds this object. std::exchange hands the pending pointer to exactly
    // one window.
    auto* self = reinterpret_cast<CSelectCertificateDlg*>(GetWindowLongPtrW(hWnd, DWLP_USER));
    if (!self && g_pCreating) {
        self = std::exchange(g_pCreating, nullptr);
        self->m_hWnd = hWnd;
        SetWindowLongPtrW(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    }
    // Returning FALSE leaves a message to the default dialog handling.
    return self ? self->OnMessage(uMsg, wParam, lParam) : FALSE;
}

INT_PTR CSelectCertificateDlg::OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_INITDIALOG:
        return OnInitDialog(reinterpret_cast<const SelectDialogParameters*>(lParam));
    case WM_PAINT:
        OnPaint();
        return TRUE;
    case WM_DESTROY:
        OnDestroy();
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            OnOK();
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            OnCancel();
            return TRUE;
        }
        // Other commands go to the control named by lParam. Menu and accelerator commands carry no
        // control handle, so ReflectToControl reports them as unhandled.
        return ReflectToControl(uMsg, wParam, lParam);
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_COMPAREITEM:
    case WM_DELETEITEM:
    case WM_NOTIFY:
        return ReflectToControl(uMsg, wParam, lParam);
    default:
        return FALSE;
    }
}

// Finds the sending control for each message kind and sends it the message plus OCM_REFLECT_BASE.
// For example, WM_DRAWITEM 0x002B becomes 0x202B. The control's answer goes into DWLP_MSGRESULT
// because a dialog procedure's own return value only says whether it handled the message.
bool CSelectCertificateDlg::ReflectToControl(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    HWND control = nullptr;
    switch (uMsg) {
    case WM_COMMAND: control = reinterpret_cast<HWND>(lParam); break;
    case WM_DRAWITEM: control = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem; break;
    case WM_MEASUREITEM:
        // MEASUREITEMSTRUCT carries no window handle, so the control is looked up by its ID.
        control = GetDlgItem(m_hWnd, static_cast<int>(reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam)->CtlID));
        break;
    case WM_COMPAREITEM: control = reinterpret_cast<const COMPAREITEMSTRUCT*>(lParam)->hwndItem; break;
    case WM_DELETEITEM: control = reinterpret_cast<const DELETEITEMSTRUCT*>(lParam)->hwndItem; break;
    case WM_NOTIFY: control = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom; break;
    default: break;
    }
    // With no control found, the message falls back to default handling.
    if (!control) return false;
    const LRESULT result = SendMessageW(control, OCM_REFLECT_BASE + uMsg, wParam, lParam);
    SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
    return true;
}

BOOL CSelectCertificateDlg::OnInitDialog(const SelectDialogParameters* pParameters) {
    TraceHelper trace("CSelectCertificateDlg::OnInitDialog");
    CentreWindow(pParameters ? pParameters->hOwnerWindow : nullptr);
    // The IsAttached check means the list box is subclassed at most once.
    if (!m_listCertificates.IsAttached()) m_listCertificates.SubclassWindow(GetDlgItem(m_hWnd, IDC_CERTIFICATE_LIST));

    HRESULT hr = S_OK;
    // Each failure sets hr and returns from the lambda early. The single block after it then
    // records the status and ends or shows the dialog.
    [&] {
        if (!pParameters) {
            hr = E_INVALIDARG;
            TRACE_STEP(hr, W("Check lParam passed to InitalDialog"), W("lParam == NULL"));
            return;
        }
        TRACE_STEP(S_OK, W("Check lParam passed to InitalDialog"), nullptr);
        // A resource module given in the parameters overrides the one passed to DoModal, and is
        // used for the string and images below.
        if (pParameters->hResourceModule) m_hResourceInstance = pParameters->hResourceModule;
        if (pParameters->pwszTitle) SetWindowTextW(m_hWnd, pParameters->pwszTitle);
        // _TRUNCATE keeps at most 127 characters plus the terminator.
        if (pParameters->pwszDisplayString)
            wcsncpy_s(m_szDisplayString, pParameters->pwszDisplayString, _TRUNCATE);
        if (pParameters->pwszOKText) SetDlgItemTextW(m_hWnd, IDOK, pParameters->pwszOKText);
        if (pParameters->pwszCancelText) SetDlgItemTextW(m_hWnd, IDCANCEL, pParameters->pwszCancelText);

        // The default heading is loaded only when the caller gave none. LoadStringW returns 0 when
        // the string is missing, and that aborts the start.
        if (m_szDisplayString[0] == 0 &&
            LoadStringW(m_hResourceInstance, IDS_SELECT_CERTIFICATE, m_szDisplayString, 128) == 0) {
            hr = LastErrorStatus();
            TRACE_STEP(hr, W("LoadString"), W("nRetCode == 0"));
            return;
        }
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        // Major version 6 or later sets the flag. It picks the fonts for the heading and the list.
        m_bNewerSystem = GetVersionExW(&version) && version.dwMajorVersion >= 6 ? 1 : 0;

        hr = LoadCertificates(pParameters->hCertStore);
        if (FAILED(hr)) {
            TRACE_STEP(hr, W("LoadCertificates"), W("FAILED(hResult)"));
            return;
        }
        // Initialize needs the display items, so the certificates are loaded first.
        hr = m_listCertificates.Initialize(m_hResourceInstance, m_bNewerSystem, m_vecItems);
        if (FAILED(hr)) {
            TRACE_STEP(hr, W("CCertificateList::Initialize"), W("FAILED(hResult)"));
            return;
        }
        // The resize waits until the certificate count is known, because the row count depends on
        // it.
        AdjustWindowSize();
        WriteTraceRecord(TRACE_INFO, TraceUnit::SelectCertificateDlg, SelectCertificateDlg_CertificateCount,
                         static_cast<std::uint32_t>(m_vecCertificates.size()));
        HWND list = m_listCertificates.Window();
        // The rows carry no text. The list only needs one row per certificate and draws each row
        // itself from its items by index.
        for (std::size_t i = 0; i < m_vecCertificates.size(); ++i)
            SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L""));
        // On an empty list, selecting row 0 fails and nothing is selected. OK then reads LB_ERR.
        SendMessageW(list, LB_SETCURSEL, 0, 0);
        // On top of the z-order the list is also the first tab stop, which takes the focus.
        BringWindowToTop(list);
        hr = S_OK;
    }();

    m_hrErrorCode = hr;
    if (FAILED(hr)) {
        // Never shown; the caller receives the failure itself, not the cancel code.
        EndDialog(SELECT_DIALOG_CANCEL);
        return TRUE;
    }
    if (m_bEnded) return TRUE;  // cancelled from outside while it was being made
    ShowWindow(m_hWnd, SW_SHOW);
    return TRUE;
}

// Centres over the owner when it is visible and not minimized, otherwise over the work area of the
// nearest monitor. The result is then clamped into that work area.
void CSelectCertificateDlg::CentreWindow(HWND hOwner) {
    RECT dialog{};
    GetWindowRect(m_hWnd, &dialog);
    const bool overOwner = hOwner && IsWindowVisible(hOwner) && !IsIconic(hOwner);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(overOwner ? hOwner : m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    RECT centre = work;
    if (overOwner) GetWindowRect(hOwner, &centre);
    int left = (centre.left + centre.right - Width(dialog)) / 2;
    int top = (centre.top + centre.bottom - Height(dialog)) / 2;
    // std::max keeps the upper bound no lower than the lower one, as std::clamp requires, when the
    // dialog is larger than the work area. Example: work area 0..1920, dialog 600 wide, owner
    // 1700..2500 gives (1700+2500-600)/2 = 1800, clamped to 1920-600 = 1320.
    left = std::clamp(left, static_cast<int>(work.left), std::max<int>(work.left, work.right - Width(dialog)));
    top = std::clamp(top, static_cast<int>(work.top), std::max<int>(work.top, work.bottom - Height(dialog)));
    SetWindowPos(m_hWnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HRESULT CSelectCertificateDlg::LoadCertificates(HCERTSTORE hCertStore) {
    return LoadCertificateItems(m_hResourceInstance, hCertStore, m_vecCertificates, m_vecItems);
}

// Sizes the list to exactly the number of rows PickerRowCount allows, grows or shrinks the dialog
// by the same amount, centres it vertically on the screen and moves both buttons down by that
// amount.
void CSelectCertificateDlg::AdjustWindowSize() {
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    const int frame = GetSystemMetrics(SM_CYDLGFRAME);
    const int rows = PickerRowCount(screenHeight, m_vecCertificates.size());
    HWND list = m_listCertificates.Window();
    RECT dialog{}, listRect{}, ok{}, cancel{};
    // All four rectangles are read before anything moves, so the buttons are placed relative to
    // the dialog's old screen origin.
    GetWindowRect(m_hWnd, &dialog);
    GetWindowRect(list, &listRect);
    GetWindowRect(GetDlgItem(m_hWnd, IDOK), &ok);
    GetWindowRect(GetDlgItem(m_hWnd, IDCANCEL), &cancel);

    const int listHeight = 2 * frame + kRowHeight * rows;
    const int delta = listHeight - Height(listRect);
    const int dialogHeight = Height(dialog) + delta;
    SetWindowPos(m_hWnd, nullptr, dialog.left, (screenHeight - dialogHeight) / 2, Width(dialog), dialogHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(list, nullptr, 0, 0, Width(listRect), listHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const int menu = GetSystemMetrics(SM_CYMENU);
    // Each button's screen position becomes client coordinates: subtract the dialog origin, with
    // the frame and menu-bar metrics taken off for the border and caption.
    for (const auto& [id, button] : {std::pair{IDOK, ok}, std::pair{IDCANCEL, cancel}})
        SetWindowPos(GetDlgItem(m_hWnd, id), nullptr, button.left - dialog.left - frame,
                     button.top - dialog.top + delta - menu, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CSelectCertificateDlg::OnOK() {
    const int index = static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_CERTIFICATE_LIST, LB_GETCURSEL, 0, 0));
    // index can be LB_ERR when nothing is selected. S_FALSE from the duplication means there was
    // nothing to choose.
    const HRESULT hr = DuplicateChosenCertificate(m_vecItems, index, &m_pstCertificate);
    // An empty list has nothing to choose: OK then means the same as Cancel.
    if (hr == S_FALSE) {
        OnCancel();
        return;
    }
    // Any other status, failures included, ends the dialog as OK. The caller reads the certificate
    // and the error code separately.
    m_hrErrorCode = hr;
    EndDialog(SELECT_DIALOG_OK);
}

void CSelectCertificateDlg::OnCancel() {
    // Reached from the Cancel button and from Cancel() alike. EndDialog makes a second call a
    // no-op.
    m_hrErrorCode = SELECT_DIALOG_CANCELED;
    EndDialog(SELECT_DIALOG_CANCEL);
}

void CSelectCertificateDlg::OnPaint() {
    PAINTSTRUCT paint{};
    HDC hdc = BeginPaint(m_hWnd, &paint);
    RECT client{};
    GetClientRect(m_hWnd, &client);
    ui_win::GdiObject white(CreateSolidBrush(RGB(255, 255, 255)));
    FillRect(hdc, &client, static_cast<HBRUSH>(white.Get()));
    const CardFonts fonts = PickerFonts(m_bNewerSystem);
    // The heading is clipped kHeadingRightMargin pixels short of the client area's right edge.
    DrawTextWithFont(fonts.face, hdc, m_szDisplayString, kHeadingX, kHeadingY, client.right - kHeadingRightMargin,
                     kHeadingCharWidth, fonts.headingHeight, kHeadingColour);
    EndPaint(m_hWnd, &paint);
}

// Called on WM_DESTROY and again from the destructor. The chosen certificate is its own duplicate,
// so it survives this.
void CSelectCertificateDlg::OnDestroy() {
    FreeCertificateSet(m_vecCertificates);
    m_vecItems.clear();
}

// The dialog ends at most once. Before a window is bound, it only records that an end was asked
// for.
void CSelectCertificateDlg::EndDialog(INT_PTR result) {
    if (m_bEnded) return;
    m_bEnded = true;
    if (m_hWnd) ::EndDialog(m_hWnd, result);
}
