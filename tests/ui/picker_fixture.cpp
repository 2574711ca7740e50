/*
 * Builds what the UI tests need: signed test certificates made with OpenSSL and wrapped as
 * certificate contexts, a private Xvfb server whose display number becomes DISPLAY, and an X
 * client that finds, inspects and drives top-level windows with XTest events. WithUser ties these
 * together. A second thread waits for a window by title, drives it and then asks it to close,
 * while the calling thread runs the code that shows the window. Most driver actions end in Settle,
 * so the window under test can react before the next step.
 */
#include "tests/ui/picker_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pal/wincrypt_base.h"

namespace uitest {
namespace {

// One P-256 key is generated on the first call and kept for the process. It is both the subject
// key and the signing key of every certificate MakeCert builds.
EVP_PKEY* TestKey() {
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    return key;
}

void AddEntry(X509_NAME* name, const char* field, const std::string& bytes) {
    // A UTF8String of exactly these bytes: no length table, no validation, so tests can make
    // names that well-behaved tools refuse.
    ASN1_OBJECT* object = OBJ_txt2obj(field, 0);
    X509_NAME_add_entry_by_OBJ(name, object, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()), -1, 0);
    ASN1_OBJECT_free(object);
}

}  // namespace

// The version value 2 means an X.509 v3 certificate, because the field counts from zero. Subject
// and issuer are never left empty: with no common name and no organisation the subject gets OU
// "Unit", and with neither issuer field the issuer gets OU "Nobody".
CertPtr MakeCert(const CertOptions& options) {
    X509* x509 = X509_new();
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), options.serial);
    ASN1_TIME_set_string(X509_getm_notBefore(x509), options.notBefore.c_str());
    ASN1_TIME_set_string(X509_getm_notAfter(x509), options.notAfter.c_str());
    X509_NAME* subject = X509_NAME_new();
    if (!options.organisation.empty()) AddEntry(subject, "O", options.organisation);
    if (!options.omitCommonName) AddEntry(subject, "CN", options.commonName);
    if (options.omitCommonName && options.organisation.empty()) AddEntry(subject, "OU", "Unit");
    X509_set_subject_name(x509, subject);
    X509_NAME* issuer = X509_NAME_new();
    if (!options.issuerOrganisation.empty()) AddEntry(issuer, "O", options.issuerOrganisation);
    if (!options.issuerCommonName.empty()) AddEntry(issuer, "CN", options.issuerCommonName);
    if (options.issuerOrganisation.empty() && options.issuerCommonName.empty()) AddEntry(issuer, "OU", "Nobody");
    X509_set_issuer_name(x509, issuer);
    X509_set_pubkey(x509, TestKey());
    X509_sign(x509, TestKey(), EVP_sha256());
    unsigned char* der = nullptr;
    const int size = i2d_X509(x509, &der);
    // Patching happens after signing, so the signature is not recomputed over the changed bytes.
    // Only the first match is replaced, and only when both strings are the same length, so every
    // DER length field stays valid.
    if (size > 0 && !options.patchFrom.empty() && options.patchFrom.size() == options.patchTo.size()) {
        const std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
        const std::size_t at = bytes.find(options.patchFrom);
        if (at != std::string::npos) std::memcpy(der + at, options.patchTo.data(), options.patchTo.size());
    }
    // If encoding failed, size is not positive and the result is an empty CertPtr. The DER buffer
    // and the OpenSSL objects are freed whatever happened.
    PCCERT_CONTEXT context =
        size > 0 ? CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(size)) : nullptr;
    OPENSSL_free(der);
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    X509_free(x509);
    return CertPtr(context);
}

// The child duplicates the write end because dup clears O_CLOEXEC, so only that copy survives exec
// and Xvfb can write its display number to it through -displayfd. PR_SET_PDEATHSIG kills Xvfb if
// the test process dies. The getppid check covers a parent that died before prctl ran.
PrivateXvfb::PrivateXvfb(int width, int height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        const int writeFd = dup(fds[1]);
        char fdText[16], screen[32];
        std::snprintf(fdText, sizeof fdText, "%d", writeFd);
        std::snprintf(screen, sizeof screen, "%dx%dx24", width, height);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fdText, "-nolisten", "tcp", "-screen", "0", screen, "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent's copy of the write end is closed so that, if Xvfb exits without writing, read
    // sees end of file and the loop stops instead of waiting out the poll.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    m_pid = pid;
    std::string number;
    char buffer[32];
    // Input is collected until a newline, since the number may arrive in pieces: "5" then "\n"
    // gives ":5". On timeout or end of file m_name stays empty and DISPLAY is left unchanged.
    for (;;) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 15000) <= 0) break;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
        if (number.find('\n') != std::string::npos) {
            m_name = ":" + number.substr(0, number.find('\n'));
            break;
        }
    }
    close(fds[0]);
    if (!m_name.empty()) setenv("DISPLAY", m_name.c_str(), 1);
}

PrivateXvfb::~PrivateXvfb() { Kill(); }

// Setting m_pid to -1 makes a second call, such as the one from the destructor, do nothing.
// waitpid reaps the killed server.
void PrivateXvfb::Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Pixels are stored row by row as 0xRRGGBB, so 0x336699 gives {51, 102, 153}. Outside the shot the
// result is {-1, -1, -1}.
Rgb Shot::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
    const std::uint32_t p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

XDriver::XDriver(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}

XDriver::~XDriver() {
    if (m_display) XCloseDisplay(m_display);
}

namespace {

// Only _NET_WM_NAME of type UTF8_STRING is read, up to 1024 32-bit units. A window without it gets
// an empty title.
std::string WindowTitle(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &remaining,
                           &data) == Success && data) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return title;
}

// Only direct children of the root are visited, and only those that are viewable and InputOutput.
template <typename Visit>
void ForEachViewableTopLevel(Display* display, Visit visit) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.c_class == InputOutput)
            visit(children[i]);
    }
    if (children) XFree(children);
}

}  // namespace

// The tree is polled every 20 ms and the first window with the exact title wins. The result is 0
// if none appears before the timeout.
unsigned long XDriver::WaitForWindow(const std::string& title, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        Window found = 0;
        ForEachViewableTopLevel(m_display, [&](Window w) {
            if (!found && WindowTitle(m_display, w) == title) found = w;
        });
        if (found) {
            Settle(300);  // the first paint
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

bool XDriver::IsShown(unsigned long window) {
    bool viewable = false;
    ForEachViewableTopLevel(m_display, [&](Window w) { viewable = viewable || w == window; });
    return viewable;
}

int XDriver::ViewableWindowCount() {
    int count = 0;
    ForEachViewableTopLevel(m_display, [&](Window) { ++count; });
    return count;
}

// XTranslateCoordinates gives the window's origin in root coordinates. MoveTo relies on this to
// turn offsets inside the window into screen positions.
bool XDriver::Geometry(unsigned long window, int* x, int* y, int* width, int* height) {
    XWindowAttributes attributes{};
    Window child = 0;
    if (!XGetWindowAttributes(m_display, window, &attributes)) return false;
    XTranslateCoordinates(m_display, window, attributes.root, 0, 0, x, y, &child);
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

void XDriver::Focus(unsigned long window) {
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XSync(m_display, False);
    Settle(100);
}

namespace {

void FakeKey(Display* display, const char* keysym, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XStringToKeysym(keysym)), down ? True : False, 0);
}

}  // namespace

void XDriver::Key(const char* keysym) {
    FakeKey(m_display, keysym, true);
    FakeKey(m_display, keysym, false);
    Settle(120);
}

void XDriver::KeyDown(const char* keysym) {
    FakeKey(m_display, keysym, true);
    Settle(120);
}

void XDriver::KeyUp(const char* keysym) {
    FakeKey(m_display, keysym, false);
    Settle(120);
}

// Keys are placed unquoted in the command, so several keysyms separated by spaces are sent in
// order. The result is false only when the shell could not run or the tool was not found (exit
// status 127).
bool XDriver::ToolKeys(unsigned long window, const std::string& keys) {
    // The tool's exit status is not looked at: it fails when the window goes before its last event.
    const std::string command = "DISPLAY='" + std::string(DisplayString(m_display)) + "' xdotool key --window " +
                                std::to_string(window) + " " + keys + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    Settle(120);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

void XDriver::MoveTo(unsigned long window, int x, int y) {
    int wx = 0, wy = 0, w = 0, h = 0;
    Geometry(window, &wx, &wy, &w, &h);
    XTestFakeMotionEvent(m_display, -1, wx + x, wy + y, 0);
    XSync(m_display, False);
    Settle(150);
}

// Each press and release is synced, and clicks are spaced 40 ms apart, so a count of 2 arrives as
// two quick clicks.
void XDriver::Click(int count) {
    for (int i = 0; i < count; ++i) {
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeButtonEvent(m_display, 1, False, 0);
        XSync(m_display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    Settle(200);
}

// X reports the wheel as button 4 for up and button 5 for down, so a positive count scrolls down.
// Zero sends nothing.
void XDriver::Wheel(int notches) {
    const unsigned int button = notches > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(m_display, button, True, 0);
        XTestFakeButtonEvent(m_display, button, False, 0);
        XSync(m_display, False);
    }
    Settle(200);
}

// The same WM_DELETE_WINDOW message a window manager sends. The window itself decides whether to
// close.
void XDriver::RequestClose(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XSync(m_display, False);
    Settle(150);
}

// Each pixel is masked to 24 bits to match the x24 screen depth set for Xvfb. If the geometry or
// the image cannot be read, an unfilled Shot comes back.
Shot XDriver::Capture(unsigned long window) {
    Shot shot;
    int x = 0, y = 0, w = 0, h = 0;
    if (!Geometry(window, &x, &y, &w, &h)) return shot;
    XImage* image = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                              ZPixmap);
    if (!image) return shot;
    shot.width = w;
    shot.height = h;
    shot.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            shot.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(w) + static_cast<std::size_t>(col)] =
                static_cast<std::uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF);
    XDestroyImage(image);
    return shot;
}

unsigned long XDriver::CreateWindow(int x, int y, int width, int height) {
    const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), x, y,
                                              static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0,
                                              0x808080);
    XMapWindow(m_display, window);
    XSync(m_display, False);
    Settle(100);
    return window;
}

// Returns 0 when the window has no WM_TRANSIENT_FOR hint.
unsigned long XDriver::TransientFor(unsigned long window) {
    Window owner = 0;
    return XGetTransientForHint(m_display, window, &owner) ? owner : 0;
}

// Xlib takes format-32 property data as an array of long, hence the conversion before passing the
// value's address.
void XDriver::SetProperty(unsigned long window, const char* name, const char* type, unsigned long value) {
    const long item = static_cast<long>(value);
    XChangeProperty(m_display, window, XInternAtom(m_display, name, False), XInternAtom(m_display, type, False), 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&item), 1);
    XSync(m_display, False);
}

unsigned long XDriver::Root() { return DefaultRootWindow(m_display); }

// XSync makes the server process every queued request before the sleep starts, so the pause
// measures the window's reaction, not buffering.
void XDriver::Settle(int ms) {
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// fn runs on the calling thread and is expected to show the window and block while it is open. The
// user thread shares window by reference, and join makes its final value safe to return. If the
// thread cannot connect, fn runs with no one driving and the result is 0.
unsigned long WithUser(const std::string& display, const std::string& title, int appearMs,
                       const std::function<void(XDriver&, unsigned long)>& drive, const std::function<void()>& fn,
                       const bool& abandon) {
    unsigned long window = 0;
    std::thread user([&] {
        XDriver driver(display);
        if (!driver.Connected()) return;
        window = driver.WaitForWindow(title, appearMs);
        if (window) drive(driver, window);
        // abandon is read only after drive returns, so drive or fn can still set it while the
        // window is being driven.
        if (abandon) {
            driver.Abandon();
            return;
        }
        // RequestClose is repeated up to 20 times, about 350 ms apart, so fn can return even when
        // drive left the window open or the first request was ignored.
        for (int i = 0; i < 20 && window && driver.IsShown(window); ++i) {
            driver.RequestClose(window);
            driver.Settle(200);
        }
    });
    fn();
    user.join();
    return window;
}

}  // namespace uitest
