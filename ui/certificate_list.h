// The picker's list: one 80-pixel card per certificate, drawn by DrawCertificateRow into a
// GtkListBox row each (so every card is a focusable, accessible object), inside a scrolled
// window. Internal to ui/.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "pal/types.h"
#include "ui/display_item.h"
#include "ui/foundation_library.h"
#include "ui/row_drawing.h"

class CCertificateList {
public:
    CCertificateList();
    ~CCertificateList();
    CCertificateList(const CCertificateList&) = delete;
    CCertificateList& operator=(const CCertificateList&) = delete;

    // Creates the list's widgets; the returned scrolled window belongs to the GTK parent it is
    // added to. Called once.
    GtkWidget* Attach();
    bool IsAttached() const { return m_pListBox != nullptr; }

    // Decodes the three images, takes the items and sets up the tool tip; the first image that
    // cannot be loaded ends it with LoadImageFromResource's status.
    HRESULT Initialize(HMODULE hModule, BOOL bNewerSystem, DisplayItemList items);
    // One row per item, in item order.
    void AddRows();

    int GetCount() const { return static_cast<int>(m_vecRows.size()); }
    int GetCurSel() const;
    // Selects the row, brings it into view and gives it the keyboard focus.
    void SetCurSel(int index);
    // Moves the selection for a navigation key (arrows, Page Up/Down, Home, End); false for other keys.
    bool MoveSelection(guint keyval);
    // The row under the pointer (read from the pointer, not from an event), or -1.
    int HitTest() const;
    // Rows fully visible in the list's viewport.
    int VisibleRowCount() const;

    // Composes row index off screen and paints it onto target (row-sized, at its origin) in one copy.
    void DrawItem(cairo_t* target, int index, int width);

    GtkWidget* ScrolledWindow() const { return m_pScrolled; }

private:
    void OnMeasureItem(GtkWidget* row);
    void OnMouseMove();
    void OnMouseLeave();
    void OnLButtonDblClk();
    void ShowViewer();
    void Invalidate();

    static gboolean DrawRowThunk(GtkWidget* area, cairo_t* cr, gpointer self);
    static gboolean MotionThunk(GtkWidget*, GdkEventMotion*, gpointer self);
    static gboolean LeaveThunk(GtkWidget*, GdkEventCrossing*, gpointer self);
    static gboolean ButtonThunk(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean TooltipThunk(GtkWidget*, gint, gint, gboolean, GtkTooltip* tooltip, gpointer self);
    static void SelectedThunk(GtkListBox*, GtkListBoxRow*, gpointer self);
    static gboolean ViewerIdle(gpointer self);
    static gboolean ToolTipIdle(gpointer self);

    BOOL m_bTracking = 0;
    BOOL m_bNewerSystem = 0;
    ImagePtr m_pSystemCertImage;
    ImagePtr m_pKeyCertImage;
    ImagePtr m_pFrameImage;
    DisplayItemList m_vecItems;
    std::vector<GtkWidget*> m_vecRows;  // owned by the list box
    GtkWidget* m_pScrolled = nullptr;   // owned by the dialog's widget tree
    GtkWidget* m_pListBox = nullptr;
    GtkCssProvider* m_pCss = nullptr;
    std::string m_strToolText;          // the text the tool tip was last given
    guint m_uToolTipSource = 0;
    guint m_uViewerSource = 0;
    int m_nViewerIndex = -1;
};
