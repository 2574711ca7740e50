/*
 * Builds and runs the shared base of the token windows: a fixed-layout GTK toplevel with a drawn
 * white background, a heading, a separator, and labels and buttons in the picker's fonts. Create
 * must run first, because AddLine, AddButton and Show all use m_pWindow and m_pLayout. Show then
 * places and presents the window. RunLoop blocks in a nested GMainLoop until EndLoop or
 * EndLoopWithoutDisplay sets m_bEnded and quits it. The destructor destroys the window and drops
 * the owner and loop references taken along the way.
 */
#include "ui/token_window.h"

#include <memory>

#include "pal/format.h"
#include "pal/resources.h"
#include "pal/window.h"
#include "resources/resources.h"
#include "ui/dialog_placement.h"
#include "ui/load_certificates.h"
#include "ui/row_drawing.h"
#include "ui/select_certificate_dlg.h"
#include "ui/utf8_text.h"

namespace {

// Lets a unique_ptr drop the attribute list's reference on every path out of SetLabelLook, once
// the label has been given the list.
struct AttrListUnref {
    void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};

// The picker's text look on a label: the face and cell height as DrawTextWithFont sets them.
void SetLabelLook(GtkWidget* label, int cellHeight, CardRgb colour) {
    // Every system this builds for has the newer fonts.
    const CardFonts fonts = PickerFonts(1);
    std::unique_ptr<PangoAttrList, AttrListUnref> attributes(pango_attr_list_new());
    const std::string families = PickerFontFamilies(fonts.face);
    pango_attr_list_insert(attributes.get(), pango_attr_family_new(families.c_str()));
    // The absolute size is in Pango units, so cellHeight is scaled by PANGO_SCALE and then by 3/4,
    // multiplying before dividing. For example, cellHeight 16 gives 16 * 1024 * 3 / 4 = 12288,
    // which is 12 pixels.
    pango_attr_list_insert(attributes.get(), pango_attr_size_new_absolute(cellHeight * PANGO_SCALE * 3 / 4));
    // Pango colours use 16 bits per channel. Multiplying an 8-bit value by 257 maps 255 exactly to
    // 65535 and 0 to 0; for example, 192 becomes 49344.
    pango_attr_list_insert(attributes.get(), pango_attr_foreground_new(static_cast<guint16>(colour.r * 257),
                                                                       static_cast<guint16>(colour.g * 257),
                                                                       static_cast<guint16>(colour.b * 257)));
    gtk_label_set_attributes(GTK_LABEL(label), attributes.get());
}

// Fills the whole background widget white. Returning FALSE leaves the draw signal to its other
// handlers.
gboolean PaintWhite(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    return FALSE;
}

// The window the person is using: the display's active one, else the one the plug-in last set.
HWND OwnerWindow() {
    // GetActiveWindow is asked only when the display reports no active window.
    const HWND active = GetDisplayActiveWindow();
    return active ? active : GetActiveWindow();
}

}  // namespace

// The resource module attached here serves every Text and Formatted lookup for the window's
// lifetime.
CTokenWindow::CTokenWindow() : m_hResources(AttachModuleResources()) {}

CTokenWindow::~CTokenWindow() {
    if (m_pWindow) {
        gtk_widget_destroy(m_pWindow);
        // The caller may not return to a main loop soon: the window must leave the screen now.
        gdk_display_flush(gdk_display_get_default());
    }
    // The foreign owner is only released, never destroyed: it is the browser's window.
    if (m_pOwner) g_object_unref(m_pOwner);
    // The loop exists only if RunLoop has created it.
    if (m_pLoop) g_main_loop_unref(m_pLoop);
}

std::string CTokenWindow::Text(UINT id, const char* fallback) const {
    return ui::LoadUtf8String(m_hResources, id, fallback);
}

// Converts value from UTF-8 to UTF-16 so it can fill the wide format, then converts the result
// back. A null value counts as empty. When the table has no entry, the result is fallback with
// value appended, for example "Token: " + "Card A". The format is read into 128 units and the
// result is written into 256 units.
std::string CTokenWindow::Formatted(UINT id, const char* fallback, const char* value) const {
    WCHAR format[128] = {};
    const std::u16string wide = ui::Utf16Text(value ? value : "");
    if (LoadStringW(m_hResources, id, format, 128) == 0) return std::string(fallback) + (value ? value : "");
    WCHAR line[256] = {};
    pal_swprintf(line, 256, format, wide.c_str());
    return ui::Utf8Text(line);
}

void CTokenWindow::Create(int height, UINT headingId, const char* headingFallback, const NPQ_PIN_PROMPT& prompt) {
    // Kept for Show, which centres a window of this height.
    m_nHeight = height;
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // A dialog-typed, fixed-size, modal window that stays off the taskbar.
    gtk_window_set_type_hint(GTK_WINDOW(m_pWindow), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_resizable(GTK_WINDOW(m_pWindow), FALSE);
    gtk_window_set_modal(GTK_WINDOW(m_pWindow), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_pWindow), TRUE);
    gtk_window_set_title(GTK_WINDOW(m_pWindow), Text(IDS_DIALOG_TITLE, "Windows Security").c_str());

    // GtkFixed places every child at absolute pixel coordinates, which the layout constants
    // assume.
    m_pLayout = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(m_pWindow), m_pLayout);
    // Under everything else: the white client area.
    GtkWidget* background = gtk_drawing_area_new();
    gtk_widget_set_size_request(background, kTokenWindowWidth, height);
    g_signal_connect(background, "draw", G_CALLBACK(PaintWhite), nullptr);
    gtk_fixed_put(GTK_FIXED(m_pLayout), background, 0, 0);

    const CardFonts fonts = PickerFonts(1);
    GtkWidget* heading = AddLine(kHeadingX, kHeadingY, Text(headingId, headingFallback), kPinHeadingName,
                                 kHeadingColour);
    // AddLine gave the heading the detail cell height; this replaces it with the heading cell
    // height.
    SetLabelLook(heading, fonts.headingHeight, kHeadingColour);
    GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_size_request(separator, kSeparatorWidth, 1);
    gtk_fixed_put(GTK_FIXED(m_pLayout), separator, kSeparatorX, kSeparatorY);
    // The token line is added only for a non-null, non-empty label.
    if (prompt.tokenLabel && *prompt.tokenLabel)
        AddLine(kTokenTextX, kTokenLineY, Formatted(IDS_PIN_TOKEN_FORMAT, "Token: ", prompt.tokenLabel), kPinTokenName,
                CardRgb{0, 0, 0});
}

GtkWidget* CTokenWindow::AddLine(int x, int y, const std::string& text, const char* name, CardRgb colour) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_widget_set_name(label, name);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    // The width runs from x to the right margin. For example, at kTokenTextX it is 423 - 20 - 20 =
    // 383 pixels.
    gtk_widget_set_size_request(label, kTokenWindowWidth - x - kTokenTextRightMargin, -1);
    // With an ellipsis the label asks only for its size request, which fits the window.
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    SetLabelLook(label, PickerFonts(1).detailHeight, colour);
    gtk_fixed_put(GTK_FIXED(m_pLayout), label, x, y);
    return label;
}

GtkWidget* CTokenWindow::AddButton(int x, int y, UINT textId, const char* fallback) {
    GtkWidget* button = gtk_button_new_with_label(Text(textId, fallback).c_str());
    gtk_widget_set_size_request(button, kButtonWidth, kButtonHeight);
    gtk_fixed_put(GTK_FIXED(m_pLayout), button, x, y);
    return button;
}

void CTokenWindow::Show() {
    // The placement is computed before the window is shown. Its owner reference is kept in
    // m_pOwner so the destructor can release it.
    const DialogPlacement placement = PlaceOverOwner(OwnerWindow(), kTokenWindowWidth, m_nHeight);
    m_pOwner = placement.owner;
    gtk_widget_show_all(m_pWindow);
    // The window is moved only after gtk_widget_show_all has made it visible.
    gtk_window_move(GTK_WINDOW(m_pWindow), placement.left, placement.top);
    SetTransientForOwner(m_pWindow, m_pOwner);
    gtk_window_present(GTK_WINDOW(m_pWindow));
}

void CTokenWindow::RunLoop() {
    // An end requested before the loop starts, for example from a handler run during Show, makes
    // this return at once.
    if (m_bEnded) return;
    m_pLoop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(m_pLoop);
}

void CTokenWindow::EndLoop() {
    if (m_bEnded) return;
    // The window is hidden, not destroyed; the destructor destroys it later.
    if (m_pWindow) gtk_widget_hide(m_pWindow);
    EndLoopWithoutDisplay();
}

void CTokenWindow::EndLoopWithoutDisplay() {
    // Set before quitting, so a RunLoop called later also returns at once. A loop that is not
    // running is left alone.
    m_bEnded = true;
    if (m_pLoop && g_main_loop_is_running(m_pLoop)) g_main_loop_quit(m_pLoop);
}
