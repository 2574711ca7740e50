// The look the token windows (the PIN dialog and the PIN-pad notice) share with the picker: its
// title, white client area, heading colour and fonts, separator and buttons, centred over the
// window the person is using and run modally in a nested main loop. Internal to ui/.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "pal/types.h"
#include "providers/provider_host.h"
#include "ui/card_layout.h"

// String numbers of the module's tables (resources/strings).
constexpr UINT IDS_PIN_HEADING = 220;
constexpr UINT IDS_PIN_TOKEN_FORMAT = 221;
constexpr UINT IDS_PIN_CERTIFICATE_FORMAT = 222;
constexpr UINT IDS_PIN_LABEL = 223;
constexpr UINT IDS_PIN_WRONG = 224;
constexpr UINT IDS_PIN_FEW_TRIES = 225;
constexpr UINT IDS_PIN_FINAL_TRY = 226;
constexpr UINT IDS_PIN_PAD_HEADING = 227;
constexpr UINT IDS_PIN_PAD_NOTE = 228;

// Layout in pixels, on the picker's grid: same width, heading, separator and button size.
constexpr int kTokenWindowWidth = 423;
constexpr int kTokenTextX = 20, kTokenTextRightMargin = 20;
constexpr int kTokenLineY = 58, kCertificateLineY = 80;
constexpr int kPinLabelY = 120, kPinEntryX = 100, kPinEntryY = 114, kPinEntryWidth = 303, kPinEntryHeight = 30;
constexpr int kRetryLineY = 152, kTriesLineY = 174;
constexpr int kPinButtonY = 200, kPinDialogHeight = 235;
constexpr int kPadNoteY = 108, kPinPadHeight = 145;
constexpr CardRgb kWarningColour{192, 0, 0};

// Names of the widgets, for tests and accessibility tools.
constexpr const char* kPinHeadingName = "npq-pin-heading";
constexpr const char* kPinTokenName = "npq-pin-token";
constexpr const char* kPinCertificateName = "npq-pin-certificate";
constexpr const char* kPinEntryName = "npq-pin-entry";
constexpr const char* kPinRetryName = "npq-pin-retry";
constexpr const char* kPinTriesName = "npq-pin-tries";
constexpr const char* kPinPadNoteName = "npq-pin-pad-note";

class CTokenWindow {
public:
    CTokenWindow(const CTokenWindow&) = delete;
    CTokenWindow& operator=(const CTokenWindow&) = delete;

protected:
    CTokenWindow();
    ~CTokenWindow();

    // Makes the window, height pixels high: title, heading, separator and the token's line (when
    // the prompt names a token).
    void Create(int height, UINT headingId, const char* headingFallback, const NPQ_PIN_PROMPT& prompt);
    // A line of text at (x, y) in the picker's detail font; cut with an ellipsis at the right margin.
    GtkWidget* AddLine(int x, int y, const std::string& text, const char* name, CardRgb colour);
    GtkWidget* AddButton(int x, int y, UINT textId, const char* fallback);
    // The string-table entry id with its %ws replaced by value (UTF-8).
    std::string Formatted(UINT id, const char* fallback, const char* value) const;
    std::string Text(UINT id, const char* fallback) const;

    // Shows the window over the window the person is using and makes it modal.
    void Show();
    // Runs the nested loop until EndLoop; at once when it was ended already.
    void RunLoop();
    void EndLoop();
    // EndLoop for a display that is gone: from inside Xlib, so the window is left alone.
    void EndLoopWithoutDisplay();
    bool Ended() const { return m_bEnded; }

    GtkWidget* m_pWindow = nullptr;
    GtkWidget* m_pLayout = nullptr;

private:
    HMODULE m_hResources = nullptr;
    GdkWindow* m_pOwner = nullptr;  // the foreign owner window, when there is one
    GMainLoop* m_pLoop = nullptr;
    int m_nHeight = 0;
    bool m_bEnded = false;
};
