/*
 * Tracks key state for one dialog so that Enter and Escape act on their release and keys held
 * before the window appeared are swallowed. NoteKeysAlreadyDown snapshots the X keymap once the
 * window is shown. TakePress and TakeRelease then share that snapshot and the armed keycode, so a
 * release ends the dialog only after its own press was seen here.
 */
#include "ui/dialog_keys.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

void CDialogKeys::NoteKeysAlreadyDown() {
    char keys[32] = {};
    XQueryKeymap(gdk_x11_display_get_xdisplay(gdk_display_get_default()), keys);
    for (std::size_t code = 0; code < m_keysDownAtShow.size(); ++code)
        m_keysDownAtShow[code] = (keys[code / 8] >> (code % 8)) & 1;
}

bool CDialogKeys::TakePress(const GdkEventKey* event) {
    if (m_keysDownAtShow[event->hardware_keycode]) return true;
    if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return false;
    switch (event->keyval) {
    case GDK_KEY_Escape:
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: case GDK_KEY_ISO_Enter:
        m_nArmedKey = event->hardware_keycode;
        return true;
    default:
        return false;
    }
}

CDialogKeys::Release CDialogKeys::TakeRelease(const GdkEventKey* event, GtkWidget* window, GtkWidget* cancelButton) {
    if (m_keysDownAtShow[event->hardware_keycode]) {
        m_keysDownAtShow[event->hardware_keycode] = false;
        return Release::Taken;
    }
    // A release of any other key, or of a key whose press was not armed here, is left to GTK.
    if (m_nArmedKey == 0 || event->hardware_keycode != m_nArmedKey) return Release::NotTaken;
    m_nArmedKey = 0;
    if (event->keyval == GDK_KEY_Escape) return Release::Cancel;
    return gtk_window_get_focus(GTK_WINDOW(window)) == cancelButton ? Release::Cancel : Release::OK;
}
