// How the module's dialogs take Enter and Escape. Internal to ui/.
//
// Enter and Escape answer on their release, so the window outlives the key that ends it: a sender
// that releases the key into this window (an X client's synthetic events do) then finds it, and no
// key is left down to repeat into the next dialog. Keys already down when the window appeared
// (held, or left down by a sender) belong to what had them before: their repeats and their release
// are not input to this dialog.
#pragma once

#include <gtk/gtk.h>

#include <bitset>

class CDialogKeys {
public:
    // Called once the window is on the screen.
    void NoteKeysAlreadyDown();

    // True when the press is taken here: a key that was down before the window appeared, or Enter
    // or Escape without Control or Alt (armed until its release).
    bool TakePress(const GdkEventKey* event);

    enum class Release { NotTaken, Taken, OK, Cancel };
    // OK or Cancel when the armed key comes up (Escape cancels; Enter is OK except on a focused
    // Cancel button, which keeps its own meaning of Enter); Taken for the release of a key that
    // was down before the window appeared.
    Release TakeRelease(const GdkEventKey* event, GtkWidget* window, GtkWidget* cancelButton);

private:
    guint16 m_nArmedKey = 0;  // the Enter or Escape key pressed here and not yet released
    std::bitset<256> m_keysDownAtShow;
};
