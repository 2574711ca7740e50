// The list's widgets, mouse and keyboard handling. Rows are redrawn whole on every pointer move and
// every scroll so that the hover highlight follows the pointer; each is composed off screen first,
// so nothing flickers.
#include "ui/certificate_list.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <string>

#include "pal/unicode.h"
#include "trace/trace.h"
#include "ui/certificate_viewer.h"
#include "ui/gtk_session.h"
#include "ui/utf8_text.h"

namespace {

// Rows are exactly their card: no padding, no theme background, no focus ring over the drawing.
constexpr const char* kListCss =
    "list, row { background: white; padding: 0; margin: 0; border: none; min-height: 0; outline-style: none; }";

}  // namespace

CCertificateList::CCertificateList() = default;

// Pending idle sources are removed so that ViewerIdle and ToolTipIdle cannot run with this object
// gone. The rows and the scrolled window are freed by GTK's widget tree, not here.
CCertificateList::~CCertificateList() {
    if (m_uViewerSource) g_source_remove(m_uViewerSource);
    if (m_uToolTipSource) g_source_remove(m_uToolTipSource);
    if (m_pCss) g_object_unref(m_pCss);
}

// Sets the scrollbars: none horizontally, and a vertical bar always shown that takes its own space
// rather than overlaying the rows. Rows are activated only by double-click. The rows' highlight is
// drawn by DrawItem, not by the theme.
GtkWidget* CCertificateList::Attach() {
    m_pScrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_pScrolled), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(m_pScrolled), FALSE);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(m_pScrolled), GTK_SHADOW_IN);

    m_pListBox = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(m_pListBox), GTK_SELECTION_SINGLE);
    gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(m_pListBox), FALSE);
    m_pCss = gtk_css_provider_new();
    gtk_css_provider_load_from_data(m_pCss, kListCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_pListBox), GTK_STYLE_PROVIDER(m_pCss),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Without these event masks the list box would not receive the motion, leave and press signals
    // connected below.
    gtk_widget_add_events(m_pListBox, GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(m_pListBox, "motion-notify-event", G_CALLBACK(MotionThunk), this);
    g_signal_connect(m_pListBox, "leave-notify-event", G_CALLBACK(LeaveThunk), this);
    g_signal_connect(m_pListBox, "button-press-event", G_CALLBACK(ButtonThunk), this);
    g_signal_connect(m_pListBox, "row-selected", G_CALLBACK(SelectedThunk), this);
    gtk_container_add(GTK_CONTAINER(m_pScrolled), m_pListBox);
    GtkAdjustment* vadjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(m_pScrolled));
    // Moving the keyboard focus onto a row scrolls this adjustment so the focused row is shown.
    gtk_container_set_focus_vadjustment(GTK_CONTAINER(m_pListBox), vadjustment);
    // The viewport scrolls the pixels it has; the rows must be drawn again to hit-test the pointer.
    g_signal_connect_object(vadjustment, "value-changed", G_CALLBACK(gtk_widget_queue_draw), m_pListBox,
                            G_CONNECT_SWAPPED);
    return m_pScrolled;
}

// Loads the three images in order and returns at the first failure, leaving the items untaken.
// Must run after Attach for the tool tip to be wired, and before AddRows, which reads the items.
HRESULT CCertificateList::Initialize(HMODULE hModule, BOOL bNewerSystem, DisplayItemList items) {
    TraceHelper trace("CCertificateList::Initialize");
    m_bTracking = 0;
    m_bNewerSystem = bNewerSystem;

    HRESULT hr = LoadImageFromResource(hModule, IDB_SYSTEM_CERTIFICATE, &m_pSystemCertImage);
    TRACE_STEP(hr, W("LoadImageFromResource (System certificate)"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
    if (FAILED(hr)) return hr;
    hr = LoadImageFromResource(hModule, IDB_KEY_CERTIFICATE, &m_pKeyCertImage);
    TRACE_STEP(hr, W("LoadImageFromResource (Key certificate)"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
    if (FAILED(hr)) return hr;
    hr = LoadImageFromResource(hModule, IDB_CERTIFICATE_FRAME, &m_pFrameImage);
    TRACE_STEP(hr, W("LoadImageFromResource (Certificate frame)"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
    if (FAILED(hr)) return hr;

    // Row widgets are made later by AddRows from these items. Until then GetCount is 0.
    m_vecItems = std::move(items);
    // The tool tip asks for its text when it is about to show: the name of the row under the pointer.
    if (m_pListBox) {
        gtk_widget_set_has_tooltip(m_pListBox, TRUE);
        g_signal_connect(m_pListBox, "query-tooltip", G_CALLBACK(TooltipThunk), this);
    }
    return S_OK;
}

// Needs both Attach and Initialize. Row i of m_vecRows, of the list box and of m_vecItems is the
// same certificate; SetCurSel and DrawItem both rely on that.
void CCertificateList::AddRows() {
    if (!m_pListBox) return;
    m_vecRows.reserve(m_vecItems.size());
    for (const CertificateDisplayItem& item : m_vecItems) {
        GtkWidget* row = gtk_list_box_row_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(row), GTK_STYLE_PROVIDER(m_pCss),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        GtkWidget* card = gtk_drawing_area_new();
        OnMeasureItem(card);
        g_signal_connect(card, "draw", G_CALLBACK(DrawRowThunk), this);
        gtk_container_add(GTK_CONTAINER(row), card);
        // A screen reader reads the card as its four lines.
        const std::string name = ui::Utf8Text(item.strName) + ", " + ui::Utf8Text(item.strIssuer) + ", " +
                                 ui::Utf8Text(item.strSerial) + ", " + ui::Utf8Text(item.strValidity);
        atk_object_set_name(gtk_widget_get_accessible(row), name.c_str());
        gtk_list_box_insert(GTK_LIST_BOX(m_pListBox), row, -1);
        m_vecRows.push_back(row);
    }
}

// Width -1 keeps the natural width. The fixed 80-pixel height is what the index-times-kRowHeight
// arithmetic in SetCurSel assumes.
void CCertificateList::OnMeasureItem(GtkWidget* row) { gtk_widget_set_size_request(row, -1, kRowHeight); }

// Returns -1 when the list is not attached or no row is selected.
int CCertificateList::GetCurSel() const {
    if (!m_pListBox) return -1;
    GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(m_pListBox));
    return row ? gtk_list_box_row_get_index(row) : -1;
}

// Out-of-range indexes are ignored. For example, index 5 spans 400 to 480; with a scroll value of
// 0 and a 320-pixel page, bottom 480 exceeds 320, so the value becomes 160 and row 5 sits at the
// bottom. A row above the view is scrolled to the top instead.
void CCertificateList::SetCurSel(int index) {
    if (index < 0 || index >= GetCount()) return;
    GtkWidget* row = m_vecRows[static_cast<std::size_t>(index)];
    gtk_list_box_select_row(GTK_LIST_BOX(m_pListBox), GTK_LIST_BOX_ROW(row));
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(m_pScrolled));
    const double top = static_cast<double>(index) * kRowHeight, bottom = top + kRowHeight;
    const double value = gtk_adjustment_get_value(adjustment), page = gtk_adjustment_get_page_size(adjustment);
    if (top < value) gtk_adjustment_set_value(adjustment, top);
    else if (bottom > value + page) gtk_adjustment_set_value(adjustment, bottom - page);
    gtk_widget_grab_focus(row);
}

// Uses integer division, so a partly shown row is not counted: a 250-pixel page gives 3.
int CCertificateList::VisibleRowCount() const {
    if (!m_pScrolled) return 0;
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(m_pScrolled));
    return static_cast<int>(gtk_adjustment_get_page_size(adjustment)) / kRowHeight;
}

// With no selection, moves count from row 0, and a page is at least one row. For example, with 10
// rows, current 8 and a page of 3, Page Down targets 11, which is clamped to 9. Returns true for a
// navigation key even when the selection does not move.
bool CCertificateList::MoveSelection(guint keyval) {
    const int count = GetCount();
    if (count == 0) return false;
    const int current = std::max(GetCurSel(), 0);
    const int page = std::max(VisibleRowCount(), 1);
    int target;
    switch (keyval) {
    case GDK_KEY_Up: case GDK_KEY_KP_Up: target = current - 1; break;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: target = current + 1; break;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: target = current - page; break;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: target = current + page; break;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: target = 0; break;
    case GDK_KEY_End: case GDK_KEY_KP_End: target = count - 1; break;
    default: return false;
    }
    SetCurSel(std::clamp(target, 0, count - 1));
    return true;
}

// Returns -1 unless the list is realized, the display is still present and the top-level window is
// an X11 window.
int CCertificateList::HitTest() const {
    if (!m_pListBox || !gtk_widget_get_realized(m_pListBox) || GtkDisplayLost()) return -1;
    GtkWidget* toplevel = gtk_widget_get_toplevel(m_pScrolled);
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window || !GDK_IS_X11_WINDOW(window)) return -1;
    // The pointer in the top-level window's coordinates; only the viewport shows rows. Asked of
    // Xlib itself: when the display goes away, the first request to notice is often this one, and
    // GDK's device query reads the missing reply, while XQueryPointer reports the failure.
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // The display is checked again after the query, because a lost display can turn up during it.
    if (!XQueryPointer(gdk_x11_display_get_xdisplay(gdk_window_get_display(window)), gdk_x11_window_get_xid(window),
                       &root, &child, &rootX, &rootY, &x, &y, &mask) ||
        GtkDisplayLost())
        return -1;
    // The list box coordinates give the row. The viewport coordinates reject a pointer outside the
    // visible area, where the list box coordinates would still map to a row scrolled out of view.
    int lx = 0, ly = 0;
    if (!gtk_widget_translate_coordinates(toplevel, m_pListBox, x, y, &lx, &ly)) return -1;
    int vx = 0, vy = 0;
    GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(m_pScrolled));
    if (!gtk_widget_translate_coordinates(toplevel, viewport, x, y, &vx, &vy)) return -1;
    GtkAllocation view;
    gtk_widget_get_allocation(viewport, &view);
    if (vx < 0 || vy < 0 || vx >= view.width || vy >= view.height) return -1;
    GtkListBoxRow* row = gtk_list_box_get_row_at_y(GTK_LIST_BOX(m_pListBox), ly);
    return row ? gtk_list_box_row_get_index(row) : -1;
}

// Ignores an index outside the items and a width of zero or less.
void CCertificateList::DrawItem(cairo_t* target, int index, int width) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_vecItems.size() || width <= 0) return;
    // Hit-tested at every draw: after a wheel scroll under a still pointer no motion arrives, and
    // the row under the pointer is another one.
    const bool hovered = index == HitTest();
    const bool selected = index == GetCurSel();
    // A row-sized surface of the target's kind and scale, painted in one copy.
    cairo_surface_t* row =
        cairo_surface_create_similar_image(cairo_get_target(target), CAIRO_FORMAT_RGB24, width, kRowHeight);
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(cairo_get_target(target), &sx, &sy);
    if (sx != 1 || sy != 1) {
        cairo_surface_destroy(row);
        row = cairo_surface_create_similar_image(cairo_get_target(target), CAIRO_FORMAT_RGB24,
                                                 static_cast<int>(width * sx), static_cast<int>(kRowHeight * sy));
        cairo_surface_set_device_scale(row, sx, sy);
    }
    cairo_t* cr = cairo_create(row);
    const RowImages images{m_pSystemCertImage.get(), m_pKeyCertImage.get(), m_pFrameImage.get()};
    DrawCertificateRow(cr, m_vecItems[static_cast<std::size_t>(index)], selected, hovered, width, m_bNewerSystem,
                       images);
    cairo_destroy(cr);
    // Painted at the drawing area's own origin, because the target is that row's cairo context.
    cairo_set_source_surface(target, row, 0, 0);
    cairo_paint(target);
    cairo_surface_destroy(row);

    // The tool tip names the hovered row; GTK asks for a new text only when it is told to, and not
    // from inside a draw.
    if (hovered) {
        std::string name = ui::Utf8Text(m_vecItems[static_cast<std::size_t>(index)].strName);
        if (name != m_strToolText) {
            m_strToolText = std::move(name);
            if (!m_uToolTipSource) m_uToolTipSource = g_idle_add(ToolTipIdle, this);
        }
    }
}

// Redraws the whole list box, so every row runs DrawItem and hit-tests again.
void CCertificateList::Invalidate() {
    if (m_pListBox) gtk_widget_queue_draw(m_pListBox);
}

// Every pointer move redraws all rows, because the hover state comes from HitTest at draw time,
// not from the event.
void CCertificateList::OnMouseMove() {
    m_bTracking = 1;
    Invalidate();
}

// After the pointer leaves, HitTest finds no row under it, so the redraw clears the hover
// highlight.
void CCertificateList::OnMouseLeave() {
    m_bTracking = 0;
    Invalidate();
}

// Ignored when no row is under the pointer or when a viewer is already scheduled, so quick
// repeated double-clicks open one viewer.
void CCertificateList::OnLButtonDblClk() {
    TraceHelper trace("CCertificateList::OnLButtonDblClk");
    const int index = HitTest();
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateListCtrl, CertificateListCtrl_DoubleClickIndex, index);
    if (index == -1 || m_uViewerSource) return;
    // The viewer runs its own loop; open it once the list box has finished with this click.
    m_nViewerIndex = index;
    m_uViewerSource = g_idle_add(ViewerIdle, this);
}

// The index is checked again because it was stored before the idle callback ran. The viewer's
// parent is the top-level window's X11 id, which the viewer maps back to a GTK window. The
// viewer's result is not used.
void CCertificateList::ShowViewer() {
    if (m_nViewerIndex < 0 || static_cast<std::size_t>(m_nViewerIndex) >= m_vecItems.size()) return;
    CRYPTUI_VIEWCERTIFICATE_STRUCTW request{};
    request.dwSize = sizeof request;
    GdkWindow* toplevel = gtk_widget_get_window(gtk_widget_get_toplevel(m_pListBox));
    request.hwndParent = toplevel ? static_cast<HWND>(gdk_x11_window_get_xid(toplevel)) : 0;
    request.pCertContext = m_vecItems[static_cast<std::size_t>(m_nViewerIndex)].pCertContext;
    CryptUIDlgViewCertificateW(&request, nullptr);
}

// The index comes from the row that holds the drawing area. Returning TRUE stops further draw
// handlers from painting over the card.
gboolean CCertificateList::DrawRowThunk(GtkWidget* area, cairo_t* cr, gpointer self) {
    auto* list = static_cast<CCertificateList*>(self);
    GtkWidget* row = gtk_widget_get_parent(area);
    list->DrawItem(cr, gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(row)), gtk_widget_get_allocated_width(area));
    return TRUE;
}

// Returning FALSE leaves the event to the list box's own handling.
gboolean CCertificateList::MotionThunk(GtkWidget*, GdkEventMotion*, gpointer self) {
    static_cast<CCertificateList*>(self)->OnMouseMove();
    return FALSE;
}

gboolean CCertificateList::LeaveThunk(GtkWidget*, GdkEventCrossing*, gpointer self) {
    static_cast<CCertificateList*>(self)->OnMouseLeave();
    return FALSE;
}

// Only a primary-button double press opens the viewer. Single presses pass on to the list box,
// which selects the row.
gboolean CCertificateList::ButtonThunk(GtkWidget*, GdkEventButton* event, gpointer self) {
    if (event->type == GDK_2BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
        static_cast<CCertificateList*>(self)->OnLButtonDblClk();
    return FALSE;
}

// GTK's coordinates are not used; the row comes from HitTest. Returning FALSE shows no tip.
gboolean CCertificateList::TooltipThunk(GtkWidget*, gint, gint, gboolean, GtkTooltip* tooltip, gpointer self) {
    auto* list = static_cast<CCertificateList*>(self);
    const int index = list->HitTest();
    if (index < 0 || static_cast<std::size_t>(index) >= list->m_vecItems.size()) return FALSE;
    list->m_strToolText = ui::Utf8Text(list->m_vecItems[static_cast<std::size_t>(index)].strName);
    // An empty name shows no tip.
    if (list->m_strToolText.empty()) return FALSE;
    gtk_tooltip_set_text(tooltip, list->m_strToolText.c_str());
    return TRUE;
}

// A selection change redraws every row, so both the old and the new selected row repaint.
void CCertificateList::SelectedThunk(GtkListBox*, GtkListBoxRow*, gpointer self) {
    static_cast<CCertificateList*>(self)->Invalidate();
}

// The id is cleared first so that a later DrawItem can schedule another query. Returning
// G_SOURCE_REMOVE makes this callback run once.
gboolean CCertificateList::ToolTipIdle(gpointer self) {
    auto* list = static_cast<CCertificateList*>(self);
    list->m_uToolTipSource = 0;
    gtk_widget_trigger_tooltip_query(list->m_pListBox);
    return G_SOURCE_REMOVE;
}

// The id is cleared before the viewer's nested loop runs, so the list accepts a new double-click
// once the viewer has closed.
gboolean CCertificateList::ViewerIdle(gpointer self) {
    auto* list = static_cast<CCertificateList*>(self);
    list->m_uViewerSource = 0;
    list->ShowViewer();
    return G_SOURCE_REMOVE;
}
