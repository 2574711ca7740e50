// One connection's input and output: frames read from the browser's pipe inside the thread's main
// loop (also while a picker waits), answers written whole, in the order they are made.
#include <errno.h>
#include <unistd.h>


#include "host/host.h"
#include "trace/trace.h"
#include "ui/ui.h"

namespace npq::host {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

class Connection {
public:
    Connection(int inFd, int outFd)
        : m_inFd(inFd), m_outFd(outFd), m_host([this](const std::string& json) { Send(json); }) {}

    int Run() {
        const InputHandlers handlers{[this](bool readable) { return OnInput(readable); },
                                     [this] { return !m_ended && m_decoder.HasEvent(); }};
        RunInputLoop(m_inFd, handlers);
        return m_status;
    }

private:
    void Send(const std::string& json) {
        if (m_writeFailed) return;
        if (!WriteAll(m_outFd, EncodeFrame(json))) m_writeFailed = true;
    }

    // Reads what the pipe holds, when it holds something, and serves every whole frame; false once
    // the input is over. A frame's call may open the picker, whose loop calls this again: the
    // frames after it wait in the decoder and the innermost call serves them, in order, without
    // waiting for more bytes.
    bool OnInput(bool readable) {
        if (m_ended) return false;
        if (readable) {
            char buffer[65536];
            ssize_t count;
            do {
                count = read(m_inFd, buffer, sizeof buffer);
            } while (count < 0 && errno == EINTR);
            if (count <= 0) return End(m_decoder.InsideFrame() ? 1 : 0);
            m_decoder.Feed(buffer, static_cast<std::size_t>(count));
        }
        while (auto event = m_decoder.Next()) {
            m_host.HandleFrame(std::move(*event));
            if (m_ended) return false;
        }
        if (m_writeFailed) return End(1);
        return !m_ended;
    }

    bool End(int status) {
        TraceHelper trace("Connection::End");
        if (m_ended) return false;
        m_ended = true;
        m_status = status;
        // Open pickers close as cancelled; their calls unwind before the loop returns.
        m_host.EndOfInput();
        return false;
    }

    int m_inFd;
    int m_outFd;
    FrameDecoder m_decoder;
    CNativeHost m_host;
    bool m_ended = false;
    bool m_writeFailed = false;
    int m_status = 0;
};

}  // namespace

int RunNativeHost(int inFd, int outFd) {
    TraceHelper trace("RunNativeHost");
    return Connection(inFd, outFd).Run();
}

}  // namespace npq::host
