// The viewer runs its own nested loop, like the picker, so the caller waits until it is closed.
#define GCR_API_SUBJECT_TO_CHANGE 1
#include "ui/certificate_viewer.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <ui/gcr-ui.h>

#include "pal/unicode.h"
#include "ui/certificate_dialogs.h"
#include "ui/gtk_session.h"

namespace {

// The GTK window of this process behind an X11 id, or null.
GtkWindow* OwnWindow(HWND hWnd) {
    // Maps an X11 id to a GdkWindow of the default display, then to its widget through the user
    // data, then to that widget's top-level window. Returns null for any id this process does not
    // own.
    if (!hWnd) return nullptr;
    GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), static_cast<Window>(hWnd));
    if (!window) return nullptr;
    gpointer widget = nullptr;
    gdk_window_get_user_data(window, &widget);
    if (!widget) return nullptr;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(widget));
    return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

}  // namespace

// Fails with ERROR_INVALID_PARAMETER for a wrong size, a missing certificate or encoding, or any
// purposes, stores or property pages. Fails with 1406 when no display can be opened. The
// properties-changed flag is always FALSE.
BOOL CryptUIDlgViewCertificateW(const CRYPTUI_VIEWCERTIFICATE_STRUCTW* pCertViewInfo, BOOL* pfPropertiesChanged) {
    if (pfPropertiesChanged) *pfPropertiesChanged = FALSE;
    if (!pCertViewInfo || pCertViewInfo->dwSize != sizeof(CRYPTUI_VIEWCERTIFICATE_STRUCTW) ||
        !pCertViewInfo->pCertContext || !pCertViewInfo->pCertContext->pbCertEncoded ||
        pCertViewInfo->cPurposes != 0 || pCertViewInfo->cStores != 0 || pCertViewInfo->cPropSheetPages != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!EnsureGtkDisplay()) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS_OR_NO_WINDOW);
        return FALSE;
    }

    GcrCertificate* certificate = gcr_simple_certificate_new(pCertViewInfo->pCertContext->pbCertEncoded,
                                                             pCertViewInfo->pCertContext->cbCertEncoded);
    GtkWidget* dialog = gtk_dialog_new();
    std::string title = "Certificate";
    // A title that does not convert into the 512-byte buffer leaves "Certificate". The subject
    // name is used only when no title is given.
    if (pCertViewInfo->szTitle) {
        char buffer[512];
        if (WideCharToMultiByte(CP_UTF8, 0, pCertViewInfo->szTitle, -1, buffer, sizeof buffer, nullptr, nullptr) > 0)
            title = buffer;
    } else if (gchar* label = gcr_certificate_get_subject_name(certificate)) {
        title = label;
        g_free(label);
    }
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The dialog is centred on its parent only when the parent is a GTK window of this process.
    if (GtkWindow* parent = OwnWindow(pCertViewInfo->hwndParent)) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    }
    gtk_window_set_default_size(GTK_WINDOW(dialog), 520, 480);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_vexpand(scrolled, TRUE);
    GcrCertificateWidget* details = gcr_certificate_widget_new(certificate);
    gtk_container_add(GTK_CONTAINER(scrolled), GTK_WIDGET(details));
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scrolled, TRUE, TRUE, 0);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Close", GTK_RESPONSE_CLOSE);
    gtk_widget_show_all(dialog);
    {
        // If the display goes away, the watch's callback ends gtk_dialog_run with a Close
        // response. The inner scope ends the watch before the dialog is destroyed.
        DisplayLossWatch watch([dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE); });
        gtk_dialog_run(GTK_DIALOG(dialog));
    }
    gtk_widget_destroy(dialog);
    g_object_unref(certificate);
    // Returns TRUE however the dialog was closed.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
