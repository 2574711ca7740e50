// The collector process behind a trace session.
#include "tools/npq-trace/collector.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "pal/etw.h"
#include "tools/npq-trace/trace_file.h"

namespace npqtrace {
namespace {

// Owns one descriptor and closes it when destroyed; copying is deleted so no two objects close the
// same descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Sends one line to the process waiting in StartCollector. A negative readyFd means nobody waits,
// and a failed write is ignored because the collector carries on either way.
void Report(int readyFd, const std::string& line) {
    if (readyFd < 0) return;
    const std::string text = line + "\n";
    if (write(readyFd, text.data(), text.size()) < 0) {
        // The starter went away; nothing to tell.
    }
}

// Creates each directory along the path in turn, and an existing one is fine. Starting at 1 skips
// the leading slash, so "/a/b" makes "/a" at at == 2 and then "/a/b" at the end. An empty path
// creates nothing and succeeds.
bool MakeFolders(const std::string& path) {
    std::string partial;
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            partial = path.substr(0, at);
            if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// Loops until the handle is neither 0 nor all ones. Clearing the top bit rules out all ones, so
// only 0 can repeat the loop. Without eight random bytes it falls back to the pid, e.g. 1234 << 20
// | 1.
TRACEHANDLE NewLoggerHandle() {
    TRACEHANDLE handle = 0;
    while (handle == 0 || handle == static_cast<TRACEHANDLE>(-1)) {
        if (getrandom(&handle, sizeof handle, 0) != sizeof handle) handle = static_cast<TRACEHANDLE>(getpid()) << 20 | 1;
        handle &= 0x7FFFFFFFFFFFFFFFull;
    }
    return handle;
}

// Owns only the accepted client descriptors and closes any still open when destroyed; the listener
// and epoll descriptors belong to RunCollector.
class Collector {
public:
    Collector(TRACEHANDLE handle, FILE* out, int listener, int epoll)
        : m_handle(handle), m_out(out), m_listener(listener), m_epoll(epoll) {}
    ~Collector() {
        for (const auto& client : m_clients) close(client.first);
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // The listener is non-blocking, so the loop ends when accept4 finds nothing left. If the peer
    // credentials cannot be read the pid stays 0, and Store then leaves that client's records
    // unstamped.
    void AcceptAll() {
        for (;;) {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            ucred credentials{};
            socklen_t length = sizeof credentials;
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length);
            m_clients[fd] = static_cast<std::uint32_t>(credentials.pid);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        }
    }

    // Reads what the client has sent; closes it at its end.
    void Drain(int fd) {
        for (;;) {
            // Each recv yields one record, since a sequenced-packet socket keeps boundaries. With
            // MSG_TRUNC a record longer than the buffer can report a length beyond it, which Store
            // drops.
            const ssize_t n = recv(fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n > 0) {
                Store(fd, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0 && errno == EINTR) continue;
            // Zero means the peer closed, and any error other than EAGAIN or EINTR is handled the
            // same way.
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            close(fd);
            m_clients.erase(fd);
            return;
        }
    }

    // Takes late connections and the last records at shutdown. The descriptors are copied first
    // because Drain erases closed clients from m_clients while the loop runs.
    void DrainAll() {
        AcceptAll();
        std::vector<int> fds;
        for (const auto& client : m_clients) fds.push_back(client.first);
        for (int fd : fds) Drain(fd);
    }

    bool WriteFailed() const { return m_writeFailed; }

private:
    // Keeps well-formed records of this session, with the sender's process identifier as the
    // kernel reports it.
    void Store(int fd, std::size_t size) {
        if (size > m_buffer.size()) return;
        pal::etw::RecordView view;
        // Records that do not parse, or that carry another session's handle, are dropped silently.
        if (!pal::etw::ParseRecord(m_buffer.data(), size, &view) || view.handle != m_handle) return;
        const std::uint32_t pid = m_clients[fd];
        if (pid) pal::etw::StampRecordPid(m_buffer.data(), size, pid);
        // A failed append does not stop collection; it only makes the final exit status 1.
        if (!AppendTraceRecord(m_out, m_buffer.data(), static_cast<std::uint32_t>(size))) m_writeFailed = true;
    }

    TRACEHANDLE m_handle;
    FILE* m_out;
    int m_listener;
    int m_epoll;
    std::map<int, std::uint32_t> m_clients;  // connection -> sender's process identifier
    std::vector<BYTE> m_buffer = std::vector<BYTE>(pal::etw::kMaxRecordSize + 1);
    bool m_writeFailed = false;
};

}  // namespace

// A missing or empty lock file, or text atoi cannot read as a number, gives 0.
int CollectorPid() {
    Fd fd(open(pal::etw::LockFilePath().c_str(), O_RDONLY | O_CLOEXEC));
    char text[32] = {};
    if (fd.Get() < 0 || read(fd.Get(), text, sizeof text - 1) <= 0) return 0;
    return std::atoi(text);
}

// The lock comes first, so a second collector stops before touching the socket. The session file
// comes last, once the socket listens and the header is written. Every setup failure is reported
// on readyFd and returns 1.
int RunCollector(const CollectorOptions& options, int readyFd) {
    const std::string folder = pal::etw::TraceFolder();
    if (!MakeFolders(folder)) {
        Report(readyFd, "error: cannot create " + folder + ": " + std::strerror(errno));
        return 1;
    }
    // The lock marks a live collector; the kernel drops it when this process ends, however it ends.
    Fd lock(open(pal::etw::LockFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    // A zeroed range with l_len 0 covers the whole file. The lock belongs to this open file
    // description. Because lock is declared before the output file, it is closed after it, and
    // StopSession waits for that.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    if (lock.Get() < 0 || fcntl(lock.Get(), F_OFD_SETLK, &range) != 0) {
        Report(readyFd, "error: a trace session is already running");
        return 1;
    }
    const std::string pidText = std::to_string(getpid()) + "\n";
    if (ftruncate(lock.Get(), 0) != 0 || pwrite(lock.Get(), pidText.data(), pidText.size(), 0) < 0) {
        Report(readyFd, "error: cannot write " + pal::etw::LockFilePath());
        return 1;
    }

    // The stop signals are blocked before the signalfd is made, so they queue on it and wake the
    // epoll loop instead of ending the process. Ignoring SIGPIPE turns a write to a reader that
    // has gone into an error return.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    Fd signalFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));

    const std::string socketPath = pal::etw::SocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        Report(readyFd, "error: socket path too long: " + socketPath);
        return 1;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    Fd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Removes a socket file that a previous collector may have left; the lock rules out a live
    // one. Mode 0666 lets processes of other users connect, as far as the folder allows.
    unlink(socketPath.c_str());
    if (listener.Get() < 0 || bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(socketPath.c_str(), 0666) != 0 || listen(listener.Get(), 128) != 0) {
        Report(readyFd, "error: cannot listen on " + socketPath + ": " + std::strerror(errno));
        return 1;
    }

    const TRACEHANDLE handle = NewLoggerHandle();
    // The e opens the file close-on-exec, a glibc extension.
    FilePtr out(std::fopen(options.outputPath.c_str(), "wbe"), &std::fclose);
    if (!out || !WriteTraceFileHeader(out.get(), MakeTraceFileHeader(options.flags, options.level, handle))) {
        Report(readyFd, "error: cannot write " + options.outputPath + ": " + std::strerror(errno));
        unlink(socketPath.c_str());
        return 1;
    }

    Fd epoll(epoll_create1(EPOLL_CLOEXEC));
    for (int fd : {listener.Get(), signalFd.Get()}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd, &event);
    }

    pal::etw::Session session;
    session.handle = handle;
    session.flags = options.flags;
    session.level = options.level;
    session.pid = getpid();
    session.name = options.global ? pal::etw::kGlobalLoggerName : pal::etw::kSessionName;
    session.socketPath = socketPath;
    session.outputPath = options.outputPath;
    if (!pal::etw::WriteSession(session)) {
        Report(readyFd, "error: cannot write " + pal::etw::SessionFilePath());
        unlink(socketPath.c_str());
        return 1;
    }
    Report(readyFd, "ready");
    if (readyFd >= 0) close(readyFd);

    Collector collector(handle, out.get(), listener.Get(), epoll.Get());
    bool stopping = false;
    while (!stopping) {
        epoll_event events[32];
        // The signal descriptor is never read: any event on it just ends the loop. An epoll_wait
        // error other than EINTR also ends it, and the shutdown below then runs as usual.
        const int n = epoll_wait(epoll.Get(), events, 32, -1);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == signalFd.Get()) stopping = true;
            else if (fd == listener.Get()) collector.AcceptAll();
            else collector.Drain(fd);
        }
    }

    // Providers learn of the end from the session file; what they sent before is still queued.
    pal::etw::RemoveSession();
    collector.DrainAll();
    unlink(socketPath.c_str());
    // The status is 0 only when the flush, the fsync and every append succeeded.
    const bool flushed = std::fflush(out.get()) == 0 && fsync(fileno(out.get())) == 0;
    out.reset();
    return flushed && !collector.WriteFailed() ? 0 : 1;
}

}  // namespace npqtrace
