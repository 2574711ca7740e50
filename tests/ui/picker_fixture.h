// Fixtures of the picker tests: certificates made with OpenSSL (any subject bytes, chosen dates),
// a private Xvfb server, and an X client that drives the picker with real input events from a
// thread of its own while the test's main thread runs the dialog.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pal/types.h"
#include "pal/wincrypt_cert.h"

struct _XDisplay;

namespace uitest {

struct CertDeleter {
    void operator()(PCCERT_CONTEXT p) const { CertFreeCertificateContext(p); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertDeleter>;

struct CertOptions {
    std::string commonName;          // raw bytes of a UTF8String; not added when omitCommonName
    bool omitCommonName = false;
    std::string organisation;        // subject O; empty: none
    std::string issuerOrganisation = "Test Bank";  // empty: none
    std::string issuerCommonName = "Test Bank CA";  // empty: none
    long serial = 0x1234;
    std::string notBefore = "20150301000000Z";
    std::string notAfter = "20350228000000Z";
    // After signing, the first occurrence of patchFrom in the DER becomes patchTo (same length):
    // for bytes that no encoder will write, such as ill-formed UTF-8.
    std::string patchFrom, patchTo;
};
// A certificate context of a new certificate (subject/issuer as asked, signed with a fixed key).
CertPtr MakeCert(const CertOptions& options);
inline CertPtr MakeCert(const std::string& commonName) {
    CertOptions options;
    options.commonName = commonName;
    return MakeCert(options);
}

// Xvfb on a free display number, with DISPLAY pointing at it; stopped when destroyed.
class PrivateXvfb {
public:
    PrivateXvfb(int width, int height);
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;
    bool Started() const { return !m_name.empty(); }
    const std::string& Name() const { return m_name; }
    // Kills the server now (the display is lost for every client).
    void Kill();

private:
    pid_t m_pid = -1;
    std::string m_name;
};

struct Rgb {
    int r, g, b;
};
bool Near(Rgb a, Rgb b, int tolerance = 3);

// A screenshot of a window's client area.
struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
    Rgb At(int x, int y) const;
};

// An X client of its own (use it from one thread only) that finds windows and sends input
// through the XTEST extension, as a user's keyboard and mouse would.
class XDriver {
public:
    explicit XDriver(const std::string& display);
    ~XDriver();
    bool Connected() const { return m_display != nullptr; }
    // The first viewable top-level window with that title (UTF-8), waiting up to timeoutMs; 0 if none.
    unsigned long WaitForWindow(const std::string& title, int timeoutMs = 10000);
    bool IsShown(unsigned long window);
    // Viewable top-level windows.
    int ViewableWindowCount();
    // Client position on the root and size.
    bool Geometry(unsigned long window, int* x, int* y, int* width, int* height);
    void Focus(unsigned long window);
    void Key(const char* keysym);
    // Only the press or only the release of a key, as a key held down or left down.
    void KeyDown(const char* keysym);
    void KeyUp(const char* keysym);
    // Keys as an accessibility or remote-control tool sends them to a window of its choice:
    // `xdotool key --window WINDOW KEYS` (KEYS separated by blanks); false when it did not run.
    bool ToolKeys(unsigned long window, const std::string& keys);
    // Pointer to a point of the window's client area.
    void MoveTo(unsigned long window, int x, int y);
    void Click(int count);
    // Turns the wheel by notches, downwards when positive.
    void Wheel(int notches);
    // What a window manager sends when the close box is clicked.
    void RequestClose(unsigned long window);
    Shot Capture(unsigned long window);
    // Captures until ready(shot) holds (the window may still be repainting) or timeoutMs passed;
    // returns the last capture.
    template <typename Ready>
    Shot CaptureWhen(unsigned long window, Ready ready, int timeoutMs = 5000) {
        Shot shot = Capture(window);
        for (int waited = 0; !ready(shot) && waited < timeoutMs; waited += 50) {
            Settle(50);
            shot = Capture(window);
        }
        return shot;
    }
    // A mapped plain window at (x, y) on the root, as a foreign owner; kept until this closes.
    unsigned long CreateWindow(int x, int y, int width, int height);
    // WM_TRANSIENT_FOR of a window, 0 without it.
    unsigned long TransientFor(unsigned long window);
    // Sets a CARDINAL or WINDOW property (32-bit, one item); type "CARDINAL" or "WINDOW".
    void SetProperty(unsigned long window, const char* name, const char* type, unsigned long value);
    unsigned long Root();
    void Settle(int ms = 250);
    // Forgets a connection whose server is gone (closing it would end the process).
    void Abandon() { m_display = nullptr; }

private:
    ::_XDisplay* m_display = nullptr;
};

// Runs fn on this thread (where the window under test runs its loop) while drive(driver, window)
// acts as the user from a thread of its own, once a viewable window titled title appears within
// appearMs. A window the driver left open is closed afterwards, so that a failing test still ends;
// when abandon is true by then (the display was killed), the driver's connection is only
// forgotten. Returns the window, 0 when none appeared.
unsigned long WithUser(const std::string& display, const std::string& title, int appearMs,
                       const std::function<void(XDriver&, unsigned long)>& drive, const std::function<void()>& fn,
                       const bool& abandon);

}  // namespace uitest
