// A logger session in this process: the collector's lock, session file and socket, so the
// module's record writer cannot tell it from npq-trace's collector. Only error records are
// enabled.
#include "tools/npq-install/error_records.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pal/etw.h"
#include "pal/unicode.h"

namespace npqinstall {
namespace {

// The Common unit's message set and its error record (label, status).
constexpr GUID kCommonUnit = {0x6f1c2a01, 0x5b3e, 0x4d21, {0x9a, 0x10, 0x2c, 0x7e, 0x41, 0x00, 0x00, 0x01}};
constexpr WORD kErrorRecord = 13;
constexpr ULONG kErrorFlag = 0x2;

// Reads the value as little-endian UTF-16 units, stopping at the first zero unit or when fewer
// than two bytes remain, so an odd trailing byte is dropped. It then converts to UTF-8 in two
// passes: the first call measures and the second fills. An empty or unconvertible value gives an
// empty string.
std::string WideValue(const BYTE* data, std::uint32_t size) {
    std::u16string text;
    for (std::uint32_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (!unit) break;
        text.push_back(unit);
    }
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

// The status is printed as eight upper-case hex digits; label "DeleteRegistryKey" with status 2
// gives "DeleteRegistryKey: status 0x00000002".
std::string ErrorRecord::Text() const {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", status);
    return label + ": status " + code;
}

// Only the pair of kNotFound with a label containing DeleteRegistryKey is no failure. The same
// status under another label, or another status under that label, counts as a failure.
bool ErrorRecord::IsFailure() const {
    constexpr std::uint32_t kNotFound = 0x80070002;
    return !(status == kNotFound && label.find("DeleteRegistryKey") != std::string::npos);
}

// When a collector already runs, only m_otherLogger is set and Running stays false. Otherwise any
// failed step (lock, socket, bind, listen, publishing) returns with m_running false. Descriptors
// already opened are left for the destructor to close.
ErrorRecordSession::ErrorRecordSession() {
    if (pal::etw::CollectorRunning()) {
        m_otherLogger = true;
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(pal::etw::TraceFolder(), ec);
    m_lock = open(pal::etw::LockFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A zeroed flock with F_WRLCK covers the whole file, since l_len 0 reaches to its end.
    // F_OFD_SETLK fails at once instead of waiting while another collector holds it. The lock
    // belongs to the open descriptor and lasts until m_lock is closed.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    if (m_lock < 0 || fcntl(m_lock, F_OFD_SETLK, &range) != 0) return;

    m_socketPath = pal::etw::SocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than sun_path keeps the terminating zero of the zeroed address; a
    // longer path is cut short.
    std::strncpy(address.sun_path, m_socketPath.c_str(), sizeof address.sun_path - 1);
    // A socket file left at this path would make bind fail, so it is removed first.
    unlink(m_socketPath.c_str());
    // Non-blocking, so accept4 in Drain returns at once when nobody is connecting. SOCK_SEQPACKET
    // keeps record boundaries, so each recv yields one whole record.
    m_listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 4) != 0)
        return;
    pal::etw::Session session;
    session.handle = 0x1A5700000000ull | static_cast<unsigned>(getpid());
    session.flags = kErrorFlag;
    session.level = 5;
    session.pid = getpid();
    session.name = "npq-install";
    session.socketPath = m_socketPath;
    session.outputPath = "/dev/null";
    // Only a published session sets m_running, which Drain and the destructor both test.
    m_running = pal::etw::WriteSession(session);
}

// Undoes the constructor in reverse order. The socket file is unlinked only when a listener was
// created, and the lock is released last.
ErrorRecordSession::~ErrorRecordSession() {
    if (m_running) pal::etw::RemoveSession();
    for (int fd : m_clients) close(fd);
    if (m_listener >= 0) {
        close(m_listener);
        unlink(m_socketPath.c_str());
    }
    if (m_lock >= 0) close(m_lock);
}

// Each round accepts every pending connection and reads every client until recv would block; a
// round that received anything is followed at once by another. A round with nothing waits in poll
// up to 200 ms for a connection or data, and the loop ends on timeout or poll error. Records that
// fail to parse, come from another unit or number, or carry fewer than two values are skipped.
std::vector<ErrorRecord> ErrorRecordSession::Drain() {
    std::vector<ErrorRecord> lines;
    if (!m_running) return lines;
    std::vector<BYTE> buffer(pal::etw::kMaxRecordSize);
    // Records are already queued when the module returns; wait only until the queue is empty.
    for (;;) {
        for (int fd; (fd = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            m_clients.push_back(fd);
        bool got = false;
        for (int fd : m_clients) {
            ssize_t n;
            while ((n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) {
                got = true;
                pal::etw::RecordView view;
                if (!pal::etw::ParseRecord(buffer.data(), static_cast<std::size_t>(n), &view)) continue;
                if (!(view.guid == kCommonUnit) || view.number != kErrorRecord || view.valueCount < 2) continue;
                ErrorRecord record{WideValue(view.values[0].data, view.values[0].size)};
                // The status is taken only from a value of exactly four bytes, in host byte order;
                // otherwise it stays 0.
                if (view.values[1].size == 4) std::memcpy(&record.status, view.values[1].data, 4);
                lines.push_back(std::move(record));
            }
        }
        if (got) continue;
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
        for (int fd : m_clients) fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 200) <= 0) break;
    }
    return lines;
}

}  // namespace npqinstall
