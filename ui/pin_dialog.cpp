// The PIN stays in three places only: the entry's buffer (ui/wiping_entry_buffer.h, overwritten
// when the text is cleared, which happens before the window goes, and when the buffer is freed),
// the caller's buffer, and for a moment the key events that carried it, one character each. GTK
// frees those events without overwriting them and its input method holds at most a compose
// sequence in progress; a character left in freed memory is accepted, the whole PIN never is.
// With the characters hidden GTK keeps no other copy: the entry draws and reports to
// accessibility tools only the hidden character, and copies nothing to the clipboard.
#include "ui/pin_dialog.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "ui/gtk_session.h"
#include "ui/load_certificates.h"
#include "ui/picker_cancellation_link.h"
#include "ui/select_certificate_dlg.h"
#include "ui/wiping_entry_buffer.h"

namespace {
constexpr uint32_t kErrorCancelled = 1223;  // ERROR_CANCELLED
}  // namespace

CPinDialog::~CPinDialog() {
    if (m_pBuffer) {
        gtk_entry_buffer_delete_text(m_pBuffer, 0, -1);
        g_object_unref(m_pBuffer);
    }
}

uint32_t CPinDialog::DoModal(const NPQ_PIN_PROMPT& prompt, char* pin, uint32_t* size) {
    m_pPin = pin;
    m_pSize = size;
    m_nStatus = kErrorCancelled;
    Create(kPinDialogHeight, IDS_PIN_HEADING, "Enter the PIN", prompt);
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(DeleteThunk), this);
    g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(KeyThunk), this);
    g_signal_connect(m_pWindow, "key-release-event", G_CALLBACK(KeyReleaseThunk), this);

    if (prompt.certificateName && *prompt.certificateName)
        AddLine(kTokenTextX, kCertificateLineY,
                Formatted(IDS_PIN_CERTIFICATE_FORMAT, "Certificate: ", prompt.certificateName), kPinCertificateName,
                CardRgb{0, 0, 0});
    AddLine(kTokenTextX, kPinLabelY, Text(IDS_PIN_LABEL, "PIN:"), "npq-pin-label", CardRgb{0, 0, 0});
    m_pBuffer = NewWipingEntryBuffer();
    GtkWidget* entry = gtk_entry_new_with_buffer(m_pBuffer);
    gtk_widget_set_name(entry, kPinEntryName);
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PIN);
    gtk_widget_set_size_request(entry, kPinEntryWidth, kPinEntryHeight);
    gtk_fixed_put(GTK_FIXED(m_pLayout), entry, kPinEntryX, kPinEntryY);
    if (prompt.flags & NPQ_PIN_PROMPT_RETRY)
        AddLine(kTokenTextX, kRetryLineY, Text(IDS_PIN_WRONG, "The PIN was wrong."), kPinRetryName, kWarningColour);
    // The last try says more than few tries.
    if (prompt.flags & NPQ_PIN_PROMPT_FINAL_TRY)
        AddLine(kTokenTextX, kTriesLineY, Text(IDS_PIN_FINAL_TRY, "Last try."), kPinTriesName, kWarningColour);
    else if (prompt.flags & NPQ_PIN_PROMPT_FEW_TRIES)
        AddLine(kTokenTextX, kTriesLineY, Text(IDS_PIN_FEW_TRIES, "Few tries left."), kPinTriesName, kWarningColour);
    m_pOK = AddButton(kOkX, kPinButtonY, IDS_OK, "OK");
    m_pCancel = AddButton(kCancelX, kPinButtonY, IDS_CANCEL, "Cancel");
    g_signal_connect(m_pOK, "clicked", G_CALLBACK(OkThunk), this);
    // Some tokens count an empty PIN as a wrong one: OK (and Enter) wait for a character.
    gtk_widget_set_sensitive(m_pOK, FALSE);
    g_signal_connect(entry, "changed", G_CALLBACK(ChangedThunk), this);
    g_signal_connect(m_pCancel, "clicked", G_CALLBACK(CancelThunk), this);

    DisplayLossWatch watch([this] {
        // Nothing in the page-facing module may wait for a display that is gone.
        m_nStatus = kErrorCancelled;
        EndLoopWithoutDisplay();
    });
    PickerCancellationLink cancellation([this] { OnCancel(); });
    if (!Ended()) {
        Show();
        gtk_widget_grab_focus(entry);
        m_keys.NoteKeysAlreadyDown();
    }
    RunLoop();
    // The entry is emptied (and its bytes overwritten) before the window goes.
    gtk_entry_buffer_delete_text(m_pBuffer, 0, -1);
    return m_nStatus;
}

void CPinDialog::OnOK() {
    if (Ended()) return;
    const gsize bytes = gtk_entry_buffer_get_bytes(m_pBuffer);
    if (bytes == 0) return;  // Enter in an empty entry: the dialog keeps asking
    const char* text = gtk_entry_buffer_get_text(m_pBuffer);
    if (bytes > *m_pSize) {
        m_nStatus = ERROR_MORE_DATA;
    } else {
        std::memcpy(m_pPin, text, bytes);
        *m_pSize = static_cast<uint32_t>(bytes);
        m_nStatus = 0;
    }
    EndLoop();
}

void CPinDialog::OnCancel() {
    if (Ended()) return;
    m_nStatus = kErrorCancelled;
    EndLoop();
}

bool CPinDialog::OnKeyPress(GdkEventKey* event) { return m_keys.TakePress(event); }

bool CPinDialog::OnKeyRelease(GdkEventKey* event) {
    const CDialogKeys::Release answer = m_keys.TakeRelease(event, m_pWindow, m_pCancel);
    if (answer == CDialogKeys::Release::OK) OnOK();
    else if (answer == CDialogKeys::Release::Cancel) OnCancel();
    return answer != CDialogKeys::Release::NotTaken;
}

gboolean CPinDialog::DeleteThunk(GtkWidget*, GdkEvent*, gpointer self) {
    // The close box cancels; the window itself is destroyed with the dialog object.
    static_cast<CPinDialog*>(self)->OnCancel();
    return TRUE;
}

gboolean CPinDialog::KeyThunk(GtkWidget*, GdkEventKey* event, gpointer self) {
    return static_cast<CPinDialog*>(self)->OnKeyPress(event) ? TRUE : FALSE;
}

gboolean CPinDialog::KeyReleaseThunk(GtkWidget*, GdkEventKey* event, gpointer self) {
    return static_cast<CPinDialog*>(self)->OnKeyRelease(event) ? TRUE : FALSE;
}

void CPinDialog::OkThunk(GtkButton*, gpointer self) { static_cast<CPinDialog*>(self)->OnOK(); }

void CPinDialog::CancelThunk(GtkButton*, gpointer self) { static_cast<CPinDialog*>(self)->OnCancel(); }

void CPinDialog::ChangedThunk(GtkEditable*, gpointer self) {
    auto* dialog = static_cast<CPinDialog*>(self);
    gtk_widget_set_sensitive(dialog->m_pOK, gtk_entry_buffer_get_bytes(dialog->m_pBuffer) > 0);
}

uint32_t CPinPadNotice::Run(const NPQ_PIN_PROMPT& prompt, NPQ_PIN_PAD_WORK work, void* arg) {
    Create(kPinPadHeight, IDS_PIN_PAD_HEADING, "Enter the PIN on the reader", prompt);
    AddLine(kTokenTextX, kPadNoteY, Text(IDS_PIN_PAD_NOTE, "This window closes when the reader has finished."),
            kPinPadNoteName, CardRgb{0, 0, 0});
    // No Cancel: only the reader ends the entry, so the close box does nothing.
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(gtk_true), nullptr);
    // A lost display leaves nothing to serve: the loop ends (it would only spin on the dead
    // connection) and the work is waited for below.
    DisplayLossWatch watch([this] { EndLoopWithoutDisplay(); });
    // Made here and attached by the worker when it is done; destroyed here, so that it never runs
    // after this object, whichever way the loop ended.
    GSource* done = g_idle_source_new();
    g_source_set_callback(done, WorkDone, this, nullptr);
    Show();
    std::thread worker;
    try {
        worker = std::thread([this, work, arg, done] {
            m_nStatus = work(arg);
            // The nested loop runs on the default context; attaching wakes it.
            g_source_attach(done, nullptr);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, with the notice on the screen but not redrawn.
        m_nStatus = work(arg);
        EndLoop();
    }
    RunLoop();
    if (worker.joinable()) worker.join();
    g_source_destroy(done);
    g_source_unref(done);
    return m_nStatus;
}

gboolean CPinPadNotice::WorkDone(gpointer self) {
    static_cast<CPinPadNotice*>(self)->EndLoop();
    return G_SOURCE_REMOVE;
}
