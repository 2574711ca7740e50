// A private Xvfb server for running without a display.
#pragma once

#include <sys/types.h>

#include <string>

namespace npq::browser {

// Starts Xvfb on a display number it picks itself and stops it when destroyed. The server is
// also told to die with this process, so a crash leaves no server behind.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Returns the display name (":N") once the server accepts connections, or an empty string
    // after printing why it could not start. Call before any other thread exists.
    std::string Start();

private:
    pid_t m_pid = -1;
};

}  // namespace npq::browser
