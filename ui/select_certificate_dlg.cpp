// The picker window. Its geometry follows the dialog template in pixels; it is transient for the
// browser's window (a foreign X11 window for GDK), centred over it and sized to the screen.
#include "ui/select_certificate_dlg.h"

#include <algorithm>
#include <memory>

#include "pal/format.h"
#include "pal/resources.h"
#include "pal/unicode.h"
#include "resources/status_codes.h"
#include "trace/trace.h"
#include "ui/dialog_placement.h"
#include "ui/gtk_session.h"
#include "ui/picker_cancellation_link.h"
#include "ui/utf8_text.h"

namespace {

// Converts the thread's last error into an HRESULT. If that conversion does not yield a failure,
// for example when no error was recorded, it returns E_FAIL, so the caller always gets a failing
// status.
HRESULT LastErrorStatus() {
    const HRESULT hr = StatusFromError(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

// This resource instance is used for string loads. OnInitDialog replaces it when the parameters
// carry hResourceModule.
CSelectCertificateDlg::CSelectCertificateDlg(HINSTANCE hResourceInstance) : m_hResourceInstance(hResourceInstance) {}

// OnDestroy runs here as well as at the end of DoModal, so certificates are freed even when
// DoModal never ran or never reached its end.
CSelectCertificateDlg::~CSelectCertificateDlg() {
    OnDestroy();
    if (m_pWindow) {
        gtk_widget_destroy(m_pWindow);
        // The caller may not return to a main loop soon: the window must leave the screen now.
        gdk_display_flush(gdk_display_get_default());
    }
    // The foreign owner is only released, never destroyed: it is the browser's window.
    if (m_pOwner) g_object_unref(m_pOwner);
    if (m_pLoop) g_main_loop_unref(m_pLoop);
}

// The window and its signals are set up first, then the display watch, then OnInitDialog, then the
// cancellation link. If the innermost PickerCancellation has already been cancelled, Attach runs
// the lambda at once, before the check of m_bEnded.
int CSelectCertificateDlg::DoModal(const SelectDialogParameters* pParameters) {
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(m_pWindow), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_resizable(GTK_WINDOW(m_pWindow), FALSE);
    gtk_window_set_modal(GTK_WINDOW(m_pWindow), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_pWindow), TRUE);
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(DeleteThunk), this);
    g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(KeyThunk), this);
    g_signal_connect(m_pWindow, "key-release-event", G_CALLBACK(KeyReleaseThunk), this);

    m_pLayout = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(m_pWindow), m_pLayout);
    // The heading area lies under everything else and paints the white client area.
    m_pHeading = gtk_drawing_area_new();
    g_signal_connect(m_pHeading, "draw", G_CALLBACK(PaintThunk), this);
    gtk_fixed_put(GTK_FIXED(m_pLayout), m_pHeading, 0, 0);
    GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_size_request(separator, kSeparatorWidth, 1);
    gtk_fixed_put(GTK_FIXED(m_pLayout), separator, kSeparatorX, kSeparatorY);
    // The labels are empty here; OnInitDialog sets them from the parameters or from the resources.
    m_pOK = gtk_button_new_with_label("");
    m_pCancel = gtk_button_new_with_label("");
    gtk_widget_set_size_request(m_pOK, kButtonWidth, kButtonHeight);
    gtk_widget_set_size_request(m_pCancel, kButtonWidth, kButtonHeight);
    // Making OK able to be the default is needed for gtk_widget_grab_default in OnInitDialog.
    gtk_widget_set_can_default(m_pOK, TRUE);
    g_signal_connect(m_pOK, "clicked", G_CALLBACK(OkThunk), this);
    g_signal_connect(m_pCancel, "clicked", G_CALLBACK(CancelThunk), this);

    // The loop uses the default main context (nullptr), which is where GTK dispatches the window's
    // events.
    m_pLoop = g_main_loop_new(nullptr, FALSE);
    // This path ends the dialog without EndDialog, so nothing touches the window on a display that
    // is gone. Setting m_bEnded makes any later EndDialog a no-op and keeps DoModal from entering
    // the loop.
    DisplayLossWatch watch([this] {
        // Nothing in the page-facing module may wait for a display that is gone.
        m_hrErrorCode = SELECT_DIALOG_CANCELED;
        m_nResult = SELECT_DIALOG_CANCEL;
        m_bEnded = true;
        if (g_main_loop_is_running(m_pLoop)) g_main_loop_quit(m_pLoop);
    });
    OnInitDialog(pParameters);
    PickerCancellationLink cancellation([this] { Cancel(); });
    // The loop runs only if it has not already ended. A g_main_loop_quit made before
    // g_main_loop_run would not stop the run, so without this check a failed OnInitDialog or an
    // early cancel would block here.
    if (!m_bEnded) g_main_loop_run(m_pLoop);
    OnDestroy();
    return m_nResult;
}

// The lambda leaves hr at its first failing step, or at S_OK after the last step. The code after
// it either ends the dialog unshown or shows it. The function always returns TRUE.
BOOL CSelectCertificateDlg::OnInitDialog(const SelectDialogParameters* pParameters) {
    TraceHelper trace("CSelectCertificateDlg::OnInitDialog");
    HRESULT hr = S_OK;
    // The list widget is attached and placed only once, even if this runs again.
    if (!m_listCertificates.IsAttached()) gtk_fixed_put(GTK_FIXED(m_pLayout), m_listCertificates.Attach(), kListX, kListY);
    gtk_fixed_put(GTK_FIXED(m_pLayout), m_pOK, kOkX, kButtonY);
    gtk_fixed_put(GTK_FIXED(m_pLayout), m_pCancel, kCancelX, kButtonY);
    // The window is centred before the parameters are checked, so null parameters centre it over
    // owner 0.
    CentreOverOwner(pParameters ? pParameters->hOwnerWindow : 0);

    [&] {
        if (!pParameters) {
            hr = E_INVALIDARG;
            TRACE_STEP(hr, W("Check lParam passed to InitalDialog"), W("lParam == NULL"));
            return;
        }
        TRACE_STEP(S_OK, W("Check lParam passed to InitalDialog"), nullptr);
        // A module given by the caller replaces the instance for every string loaded after this
        // point.
        if (pParameters->hResourceModule) m_hResourceInstance = pParameters->hResourceModule;
        const std::string title = pParameters->pwszTitle
                                      ? ui::Utf8Text(pParameters->pwszTitle)
                                      : ui::LoadUtf8String(m_hResourceInstance, IDS_DIALOG_TITLE, "Windows Security");
        gtk_window_set_title(GTK_WINDOW(m_pWindow), title.c_str());
        // The caller's display string is copied with a bound of 128 wide characters, the size
        // passed for m_szDisplayString.
        if (pParameters->pwszDisplayString)
            pal_wcsncpy_s(m_szDisplayString, 128, pParameters->pwszDisplayString);
        const std::string ok = pParameters->pwszOKText ? ui::Utf8Text(pParameters->pwszOKText)
                                                       : ui::LoadUtf8String(m_hResourceInstance, IDS_OK, "OK");
        const std::string cancel = pParameters->pwszCancelText
                                       ? ui::Utf8Text(pParameters->pwszCancelText)
                                       : ui::LoadUtf8String(m_hResourceInstance, IDS_CANCEL, "Cancel");
        gtk_button_set_label(GTK_BUTTON(m_pOK), ok.c_str());
        gtk_button_set_label(GTK_BUTTON(m_pCancel), cancel.c_str());

        // The resource string is loaded only when no display string is present. LoadStringW
        // returning 0 counts as failure, and the error is taken from the last error.
        if (m_szDisplayString[0] == 0 && LoadStringW(m_hResourceInstance, IDS_SELECT_CERTIFICATE, m_szDisplayString, 128) == 0) {
            hr = LastErrorStatus();
            TRACE_STEP(hr, W("LoadString"), W("nRetCode == 0"));
            return;
        }
        // Every system this builds for has the newer fonts.
        m_bNewerSystem = 1;

        // Fills m_vecCertificates and m_vecItems from the caller's store. This must come before
        // AdjustWindowSize, whose row count depends on how many certificates were loaded.
        hr = LoadCertificates(pParameters->hCertStore);
        if (FAILED(hr)) {
            TRACE_STEP(hr, W("LoadCertificates"), W("FAILED(hResult)"));
            return;
        }
        hr = m_listCertificates.Initialize(m_hResourceInstance, m_bNewerSystem, m_vecItems);
        if (FAILED(hr)) {
            TRACE_STEP(hr, W("CCertificateList::Initialize"), W("FAILED(hResult)"));
            return;
        }
        AdjustWindowSize();
        WriteTraceRecord(TRACE_INFO, TraceUnit::SelectCertificateDlg, SelectCertificateDlg_CertificateCount,
                         static_cast<std::uint32_t>(m_vecCertificates.size()));
        m_listCertificates.AddRows();
        hr = S_OK;
    }();

    // On failure the result is CANCEL, but m_hrErrorCode keeps the real failure rather than
    // SELECT_DIALOG_CANCELED.
    m_hrErrorCode = hr;
    if (FAILED(hr)) {
        // The window was never shown; the caller receives the failure itself.
        EndDialog(SELECT_DIALOG_CANCEL);
        return TRUE;
    }
    // Show, move, transient owner and present happen in this order only after every step has
    // succeeded.
    gtk_widget_show_all(m_pWindow);
    gtk_window_move(GTK_WINDOW(m_pWindow), m_nLeft, m_nTop);
    SetTransientForOwner(m_pWindow, m_pOwner);
    gtk_window_present(GTK_WINDOW(m_pWindow));
    m_keys.NoteKeysAlreadyDown();
    gtk_widget_grab_default(m_pOK);
    // The first row starts selected.
    m_listCertificates.SetCurSel(0);
    return TRUE;
}

// Stores the owner (released in the destructor), the monitor's rectangle and the window's
// position. AdjustWindowSize later replaces m_nTop.
void CSelectCertificateDlg::CentreOverOwner(HWND hOwner) {
    const DialogPlacement placement = PlaceOverOwner(hOwner, kDialogWidth, kDialogHeight);
    m_pOwner = placement.owner;
    m_rcMonitor = placement.monitor;
    m_nLeft = placement.left;
    m_nTop = placement.top;
}

HRESULT CSelectCertificateDlg::LoadCertificates(HCERTSTORE hCertStore) {
    return LoadCertificateItems(m_hResourceInstance, hCertStore, m_vecCertificates, m_vecItems);
}

// Resizes the dialog around a list of whole rows. For example, with 3 rows, a kDialogFrame of 1
// and a kRowHeight of 60, listHeight is 182. Against a kListHeight of 250, delta is -68, so the
// dialog shrinks by 68 and the buttons rise by 68. m_nTop then recentres the dialog on the
// monitor, using kDialogHeight when the monitor height is unknown.
void CSelectCertificateDlg::AdjustWindowSize() {
    const int screenHeight = m_rcMonitor.height > 0 ? m_rcMonitor.height : kDialogHeight;
    const int rows = PickerRowCount(screenHeight, m_vecCertificates.size());
    const int listHeight = 2 * kDialogFrame + kRowHeight * rows;
    const int delta = listHeight - kListHeight;
    const int dialogHeight = kDialogHeight + delta;
    m_nTop = m_rcMonitor.y + (screenHeight - dialogHeight) / 2;

    gtk_widget_set_size_request(m_pHeading, kDialogWidth, dialogHeight);
    GtkWidget* list = m_listCertificates.ScrolledWindow();
    if (rows > 0) {
        gtk_widget_set_size_request(list, kListWidth, listHeight);
    } else {
        // No room for a single card: the list shows no row at all.
        gtk_widget_set_no_show_all(list, TRUE);
        gtk_widget_hide(list);
    }
    // The buttons move by the same delta as the list height, so they stay below the list.
    gtk_fixed_move(GTK_FIXED(m_pLayout), m_pOK, kOkX, kButtonY + delta);
    gtk_fixed_move(GTK_FIXED(m_pLayout), m_pCancel, kCancelX, kButtonY + delta);
}

// An S_FALSE from DuplicateChosenCertificate turns OK into Cancel. Any other status, including a
// failure, is recorded and ends the dialog with SELECT_DIALOG_OK.
void CSelectCertificateDlg::OnOK() {
    const HRESULT hr = DuplicateChosenCertificate(m_vecItems, m_listCertificates.GetCurSel(), &m_pstCertificate);
    // An empty list has nothing to choose: OK then means the same as Cancel.
    if (hr == S_FALSE) {
        OnCancel();
        return;
    }
    m_hrErrorCode = hr;
    EndDialog(SELECT_DIALOG_OK);
}

void CSelectCertificateDlg::OnCancel() {
    m_hrErrorCode = SELECT_DIALOG_CANCELED;
    EndDialog(SELECT_DIALOG_CANCEL);
}

// Paints the whole heading area white, because it lies under the client area. It then draws the
// display string, cut at width - kHeadingRightMargin.
void CSelectCertificateDlg::OnPaint(cairo_t* cr) {
    const int width = gtk_widget_get_allocated_width(m_pHeading);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const CardFonts fonts = PickerFonts(m_bNewerSystem);
    DrawTextWithFont(fonts.face, cr, m_szDisplayString, kHeadingX, kHeadingY, width - kHeadingRightMargin,
                     kHeadingCharWidth, fonts.headingHeight, Rgb(kHeadingColour));
}

// Runs both from DoModal and from the destructor.
void CSelectCertificateDlg::OnDestroy() {
    FreeCertificateSet(m_vecCertificates);
    m_vecItems.clear();
}

// Only the first call counts: later results are ignored. The window is hidden at once, and the
// loop is quit only if it is running. When this is called during OnInitDialog, m_bEnded alone
// keeps DoModal from running the loop.
void CSelectCertificateDlg::EndDialog(int result) {
    if (m_bEnded) return;
    m_bEnded = true;
    m_nResult = result;
    if (m_pWindow) gtk_widget_hide(m_pWindow);
    if (m_pLoop && g_main_loop_is_running(m_pLoop)) g_main_loop_quit(m_pLoop);
}

// Keys that m_keys takes come first. Ctrl and Alt combinations are left to GTK. Tab keys cycle the
// three stops, and other keys go to the list.
bool CSelectCertificateDlg::OnKeyPress(GdkEventKey* event) {
    if (m_keys.TakePress(event)) return true;
    if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return false;
    switch (event->keyval) {
    case GDK_KEY_Tab: case GDK_KEY_KP_Tab: case GDK_KEY_ISO_Left_Tab: {
        // Three tab stops, as the template has them: the list (as one stop, not row by row), OK, Cancel.
        const bool backward = event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK);
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(m_pWindow));
        const int stop = focus == m_pOK ? 1 : focus == m_pCancel ? 2 : 0;
        // Adding 2 steps back by one modulo 3. For example, Shift+Tab from the list (0) gives 2,
        // Cancel; Tab from Cancel (2) gives 0, the list.
        const int next = (stop + (backward ? 2 : 1)) % 3;
        if (next == 1) gtk_widget_grab_focus(m_pOK);
        else if (next == 2) gtk_widget_grab_focus(m_pCancel);
        else if (m_listCertificates.GetCount() > 0) m_listCertificates.SetCurSel(std::max(m_listCertificates.GetCurSel(), 0));
        else gtk_widget_grab_focus(m_pOK);
        return true;
    }
    default:
        // Returns whether the list used the key; keys it did not use go on to GTK.
        return m_listCertificates.MoveSelection(event->keyval);
    }
}

// A release that m_keys maps to OK or Cancel acts like the matching button. Returning true stops
// GTK from handling that release.
bool CSelectCertificateDlg::OnKeyRelease(GdkEventKey* event) {
    const CDialogKeys::Release answer = m_keys.TakeRelease(event, m_pWindow, m_pCancel);
    if (answer == CDialogKeys::Release::OK) OnOK();
    else if (answer == CDialogKeys::Release::Cancel) OnCancel();
    return answer != CDialogKeys::Release::NotTaken;
}

// Returning FALSE lets other draw handlers run after the heading.
gboolean CSelectCertificateDlg::PaintThunk(GtkWidget*, cairo_t* cr, gpointer self) {
    static_cast<CSelectCertificateDlg*>(self)->OnPaint(cr);
    return FALSE;
}

// Returning TRUE stops GTK's default delete handling, so the window is not destroyed here.
gboolean CSelectCertificateDlg::DeleteThunk(GtkWidget*, GdkEvent*, gpointer self) {
    // The close box cancels; the window itself is destroyed with the dialog object.
    static_cast<CSelectCertificateDlg*>(self)->OnCancel();
    return TRUE;
}

gboolean CSelectCertificateDlg::KeyThunk(GtkWidget*, GdkEventKey* event, gpointer self) {
    return static_cast<CSelectCertificateDlg*>(self)->OnKeyPress(event) ? TRUE : FALSE;
}

gboolean CSelectCertificateDlg::KeyReleaseThunk(GtkWidget*, GdkEventKey* event, gpointer self) {
    return static_cast<CSelectCertificateDlg*>(self)->OnKeyRelease(event) ? TRUE : FALSE;
}

void CSelectCertificateDlg::OkThunk(GtkButton*, gpointer self) { static_cast<CSelectCertificateDlg*>(self)->OnOK(); }

void CSelectCertificateDlg::CancelThunk(GtkButton*, gpointer self) {
    static_cast<CSelectCertificateDlg*>(self)->OnCancel();
}

// Both outputs are reset first, so they are defined even when no display is available and
// SELECT_DIALOG_NOT_CREATED is returned. The outputs are read before the dialog's destructor
// destroys the window and frees the certificate set.
int RunPickerWindow(const SelectDialogParameters* pParameters, PCCERT_CONTEXT* ppCertificate, HRESULT* phrErrorCode) {
    *ppCertificate = nullptr;
    *phrErrorCode = S_OK;
    if (!EnsureGtkDisplay()) return SELECT_DIALOG_NOT_CREATED;
    CSelectCertificateDlg dialog;
    const int result = dialog.DoModal(pParameters);
    *ppCertificate = dialog.GetSelectedCertificate();
    *phrErrorCode = dialog.GetErrorCode();
    return result;
}
