// The PIN dialog of a token and the notice shown while a reader takes the PIN on its own keypad.
// Internal to ui/; ui.h gives them to provider modules as the host's services.
#pragma once

#include <cstdint>

#include "ui/dialog_keys.h"
#include "ui/token_window.h"

class CPinDialog : public CTokenWindow {
public:
    CPinDialog() = default;
    ~CPinDialog();

    // Shows the dialog and waits. Returns 0 with the PIN's bytes in pin and their count in *size;
    // ERROR_CANCELLED after Cancel, Escape, the close box, a cancellation from the page or the
    // loss of the display; ERROR_MORE_DATA when the PIN is longer than *size (nothing written).
    // GTK must be running on a live display (EnsureGtkDisplay).
    uint32_t DoModal(const NPQ_PIN_PROMPT& prompt, char* pin, uint32_t* size);

private:
    void OnOK();
    void OnCancel();
    bool OnKeyPress(GdkEventKey* event);
    bool OnKeyRelease(GdkEventKey* event);
    static gboolean DeleteThunk(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean KeyThunk(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean KeyReleaseThunk(GtkWidget*, GdkEventKey* event, gpointer self);
    static void OkThunk(GtkButton*, gpointer self);
    static void CancelThunk(GtkButton*, gpointer self);
    static void ChangedThunk(GtkEditable*, gpointer self);

    GtkEntryBuffer* m_pBuffer = nullptr;
    GtkWidget* m_pOK = nullptr;
    GtkWidget* m_pCancel = nullptr;
    CDialogKeys m_keys;
    char* m_pPin = nullptr;
    uint32_t* m_pSize = nullptr;
    uint32_t m_nStatus = 0;
};

class CPinPadNotice : public CTokenWindow {
public:
    // Shows the notice, runs work(arg) on a thread of its own meanwhile and returns its status
    // once it has returned and the notice has closed. The person cannot close the notice: the
    // reader ends the entry. GTK must be running on a live display (EnsureGtkDisplay).
    uint32_t Run(const NPQ_PIN_PROMPT& prompt, NPQ_PIN_PAD_WORK work, void* arg);

private:
    static gboolean WorkDone(gpointer self);
    uint32_t m_nStatus = 0;
};
