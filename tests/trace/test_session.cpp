/*
 * Plays the collector's part inside a test process. The constructor takes the lock file, listens
 * on the session socket and writes the session file, and it stops at the first step that fails,
 * leaving Ok() false. Receive gathers records from every connection the sink has made. The
 * destructor takes the file, the socket and the lock away again. The byte helpers build values as
 * the records carry them, for comparison with ReceivedRecord::values.
 */
#include "tests/trace/test_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tracetest {

TestSession::TestSession(ULONG flags, BYTE level, const char* name) {
    std::filesystem::create_directories(pal::etw::TraceFolder());
    m_lock = open(pal::etw::LockFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    // An open-file-description lock, whose length of zero covers the whole file. Unlike a process
    // lock, it also conflicts with a second open of the file in this same process, and F_OFD_SETLK
    // fails at once rather than waiting.
    if (m_lock < 0 || fcntl(m_lock, F_OFD_SETLK, &range) != 0) return;

    m_session.socketPath = pal::etw::SocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_session.socketPath.c_str(), sizeof address.sun_path - 1);
    // A socket file left behind would make bind fail.
    unlink(m_session.socketPath.c_str());
    m_listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 16) != 0)
        return;

    // Each session in a process gets a new handle.
    static TRACEHANDLE next = 0x5E55100;
    m_session.handle = ++next;
    m_session.flags = flags;
    m_session.level = level;
    m_session.pid = getpid();
    m_session.name = name;
    // Records go to the socket; nothing is written to an output file.
    m_session.outputPath = "/dev/null";
    m_ok = pal::etw::WriteSession(m_session);
}

// The session file goes first, and the lock is released last.
TestSession::~TestSession() {
    pal::etw::RemoveSession();
    for (int fd : m_clients) close(fd);
    close(m_listener);
    unlink(m_session.socketPath.c_str());
    close(m_lock);
}

std::vector<ReceivedRecord> TestSession::Receive(std::size_t count, int timeoutMs) {
    std::vector<ReceivedRecord> records;
    std::vector<BYTE> buffer(pal::etw::kMaxRecordSize);
    while (records.size() < count) {
        // The listener is non-blocking, so this accepts every pending connection and stops when
        // none is left.
        for (int fd; (fd = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            m_clients.push_back(fd);
        bool got = false;
        for (int fd : m_clients) {
            ssize_t n;
            // Each recv on a SOCK_SEQPACKET socket yields one whole record, and malformed ones are
            // skipped without counting. Every client is drained, so more than count records can be
            // returned.
            while ((n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) {
                pal::etw::RecordView view;
                if (!pal::etw::ParseRecord(buffer.data(), static_cast<std::size_t>(n), &view)) continue;
                ReceivedRecord record;
                record.handle = view.handle;
                record.sequence = view.sequence;
                record.messageFlags = view.messageFlags;
                record.guid = view.guid;
                record.number = view.number;
                record.pid = view.pid;
                record.tid = view.tid;
                for (std::uint16_t i = 0; i < view.valueCount; ++i)
                    record.values.emplace_back(view.values[i].data, view.values[i].data + view.values[i].size);
                records.push_back(std::move(record));
                got = true;
            }
        }
        // Data came, so look again at once before waiting.
        if (got || records.size() >= count) continue;
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
        for (int fd : m_clients) fds.push_back({fd, POLLIN, 0});
        // Timeout or error ends the loop; the timeout applies to each wait, not to the call as a
        // whole.
        if (poll(fds.data(), fds.size(), timeoutMs) <= 0) break;
    }
    return records;
}

// Includes the terminating zero: "ab" gives 'a', 'b', 0.
std::vector<BYTE> NarrowBytes(const char* text) {
    return std::vector<BYTE>(text, text + std::strlen(text) + 1);
}

// Each UTF-16 unit low byte first, terminator included: u"x" gives 'x', 0, 0, 0.
std::vector<BYTE> WideBytes(const char16_t* text) {
    std::vector<BYTE> bytes;
    for (const char16_t* c = text;; ++c) {
        bytes.push_back(static_cast<BYTE>(*c & 0xFF));
        bytes.push_back(static_cast<BYTE>(*c >> 8));
        if (!*c) break;
    }
    return bytes;
}

// In host byte order: on a little-endian host -2 gives 0xfe, 0xff, 0xff, 0xff.
std::vector<BYTE> IntBytes(std::int32_t value) {
    std::vector<BYTE> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

}  // namespace tracetest
