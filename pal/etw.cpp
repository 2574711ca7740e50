// Event tracing over a collector process: session file, enable-callback watcher, record sender.
#include "pal/etw.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pal::etw {
namespace {

// Events in the trace folder are matched against these two names.
constexpr const char* kSessionFileName = "session";
constexpr const char* kLockFileName = "collector.lock";

// Closes a descriptor on every path.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    // Closes the descriptor held before taking the other's; moving into itself changes nothing.
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            m_fd = other.Release();
        }
        return *this;
    }
    int Get() const { return m_fd; }
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the held descriptor, if any, then holds fd; a negative value means none.
    void Reset(int fd = -1) {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// memcpy lets a value go to any offset of a byte record without alignment concerns, in host byte
// order; Get reads it back the same way.
template <typename T>
void Put(BYTE* at, T value) {
    std::memcpy(at, &value, sizeof value);
}
template <typename T>
T Get(const BYTE* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Wall-clock time, not monotonic, so records from different processes share one time base.
std::uint64_t NowNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint32_t ThreadId() {
    // Cached per thread, so gettid runs once per thread.
    thread_local const std::uint32_t tid = static_cast<std::uint32_t>(gettid());
    return tid;
}

// One payload value, borrowed until Send copies it into the record.
struct ValueRun {
    const void* data;
    std::size_t size;
};

// What the process knows of the running session, and its connection to the collector.
class Sink {
public:
    // Never destroyed: a watcher thread or a record written from another static destructor may
    // still reach it while the process exits.
    static Sink& Instance() {
        static Sink* const sink = new Sink;
        return *sink;
    }

    // Null means no session: m_running turns false, but the last details stay in m_session. A
    // connection made for another handle, or any connection once the session ends, is closed so
    // the next Send connects again.
    void SetSession(const Session* session) {
        std::lock_guard lock(m_mutex);
        m_running = session != nullptr;
        if (session) m_session = *session;
        if (!m_running || m_connected != m_session.handle) Disconnect();
    }

    // Only the running session's handle resolves; zero never does.
    bool Lookup(TRACEHANDLE handle, ULONG* flags, BYTE* level) {
        std::lock_guard lock(m_mutex);
        if (!m_running || handle == 0 || m_session.handle != handle) return false;
        *flags = m_session.flags;
        *level = m_session.level;
        return true;
    }

    ULONG Send(TRACEHANDLE handle, ULONG messageFlags, const GUID& guid, WORD number,
               const ValueRun* values, std::size_t count);

private:
    void Disconnect() {
        m_socket.Reset();
        m_connected = 0;
    }
    bool Connect();

    std::mutex m_mutex;
    bool m_running = false;
    Session m_session;
    UniqueFd m_socket;
    TRACEHANDLE m_connected = 0;
    std::atomic<std::uint32_t> m_sequence{0};
};

// Runs under m_mutex, as called from Send. Reuses the socket opened for the current handle;
// otherwise connects afresh to the session's socket path, and any failure leaves no socket.
bool Sink::Connect() {
    if (m_socket.Get() >= 0 && m_connected == m_session.handle) return true;
    Disconnect();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, so a path that fills it is refused.
    if (m_session.socketPath.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, m_session.socketPath.c_str(), m_session.socketPath.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return false;
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    m_socket = std::move(fd);
    m_connected = m_session.handle;
    return true;
}

// Builds the record before taking m_mutex, so only the handle check, connect and send are
// serialised. Layout: magic at 0, header size at 4, value count at 6, handle at 8, sequence at 16,
// flags at 20, GUID at 24, number at 40, pid at 44, thread id at 48, time at 56, then per value a
// 4-byte length and its bytes; ParseRecord reads the same offsets.
ULONG Sink::Send(TRACEHANDLE handle, ULONG messageFlags, const GUID& guid, WORD number,
                 const ValueRun* values, std::size_t count) {
    std::size_t total = kRecordHeaderSize;
    for (std::size_t i = 0; i < count; ++i) {
        // Checked per value, so the total is refused as soon as it passes kMaxRecordSize.
        total += 4 + values[i].size;
        if (total > kMaxRecordSize) return ERROR_BUFFER_OVERFLOW;
    }
    if (count > 64) return ERROR_BUFFER_OVERFLOW;

    // Records are small; the stack takes all but the largest.
    BYTE stackBuffer[2048];
    std::unique_ptr<BYTE[]> heapBuffer;
    BYTE* record = stackBuffer;
    if (total > sizeof stackBuffer) {
        heapBuffer.reset(new (std::nothrow) BYTE[total]);
        if (!heapBuffer) return ERROR_NOT_ENOUGH_MEMORY;
        record = heapBuffer.get();
    }
    // Zeroing the header clears the gaps between fields, such as bytes 42 and 43 and bytes 52 to
    // 55.
    std::memset(record, 0, kRecordHeaderSize);
    Put<std::uint32_t>(record, kRecordMagic);
    Put<std::uint16_t>(record + 4, static_cast<std::uint16_t>(kRecordHeaderSize));
    Put<std::uint16_t>(record + 6, static_cast<std::uint16_t>(count));
    Put<std::uint64_t>(record + 8, handle);
    // Sequence numbers start at 1 and are taken even for records refused below, so a gap does not
    // always mean a lost send.
    Put<std::uint32_t>(record + 16, m_sequence.fetch_add(1, std::memory_order_relaxed) + 1);
    Put<std::uint32_t>(record + 20, messageFlags);
    std::memcpy(record + 24, &guid, sizeof guid);
    Put<std::uint16_t>(record + 40, number);
    Put<std::uint32_t>(record + 44, static_cast<std::uint32_t>(getpid()));
    Put<std::uint32_t>(record + 48, ThreadId());
    Put<std::uint64_t>(record + 56, NowNanoseconds());
    BYTE* at = record + kRecordHeaderSize;
    for (std::size_t i = 0; i < count; ++i) {
        Put<std::uint32_t>(at, static_cast<std::uint32_t>(values[i].size));
        if (values[i].size) std::memcpy(at + 4, values[i].data, values[i].size);
        at += 4 + values[i].size;
    }

    std::lock_guard lock(m_mutex);
    // The handle is checked again under the lock, against the session as it is now.
    if (!m_running || handle == 0 || handle != m_session.handle) return ERROR_INVALID_HANDLE;
    if (!Connect()) return ERROR_WRITE_FAULT;
    // One send per record; a short send counts as failure.
    if (send(m_socket.Get(), record, total, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(total))
        return ERROR_SUCCESS;
    // A full queue loses this record only; a broken connection is made again for the next one.
    if (errno != EAGAIN && errno != EWOULDBLOCK) Disconnect();
    return ERROR_WRITE_FAULT;
}

// ---- Session file -------------------------------------------------------------------------

bool ParseSessionLine(const std::string& key, const std::string& value, Session* session) {
    // end stays null for text and unknown keys, which the return takes as success; a number with
    // trailing characters fails. Numbers accept a 0x prefix, except pid, which is decimal.
    char* end = nullptr;
    if (key == "handle") {
        session->handle = std::strtoull(value.c_str(), &end, 0);
    } else if (key == "flags") {
        session->flags = static_cast<ULONG>(std::strtoul(value.c_str(), &end, 0));
    } else if (key == "level") {
        // Only the low byte of a larger value is kept.
        session->level = static_cast<BYTE>(std::strtoul(value.c_str(), &end, 0));
    } else if (key == "pid") {
        session->pid = static_cast<std::int32_t>(std::strtol(value.c_str(), &end, 10));
    } else if (key == "name") {
        session->name = value;
    } else if (key == "socket") {
        session->socketPath = value;
    } else if (key == "out") {
        session->outputPath = value;
    }
    return !end || *end == '\0';
}

// ---- Registrations --------------------------------------------------------------------------

struct Registration {
    WMIDPREQUEST callback = nullptr;
    void* context = nullptr;
    // inotify instance watching the trace folder; watch is its watch descriptor, -1 while the
    // folder is not watched.
    UniqueFd inotify;
    // eventfd whose write tells the watcher to stop.
    UniqueFd wake;
    int watch = -1;
    std::thread watcher;
    // The session this registration last saw and what it told the callback about it.
    TRACEHANDLE seen = 0;
    bool enabled = false;
    ULONG enabledFlags = 0;
    BYTE enabledLevel = 0;

    // Hosts may exit or unload the module without NP_Shutdown; the watcher must not outlive the
    // registration (a joinable std::thread would terminate the process, a running one would
    // execute unloaded code).
    ~Registration() { StopWatcher(); }

    // Wakes the watcher and joins it; a watcher stopping itself from inside the callback cannot
    // join itself, so it is detached.
    void StopWatcher() {
        if (!watcher.joinable()) return;
        const std::uint64_t one = 1;
        if (write(wake.Get(), &one, sizeof one) != sizeof one) {
            // An eventfd write fails only on overflow, which a single wake cannot reach.
        }
        if (watcher.get_id() == std::this_thread::get_id())
            watcher.detach();
        else
            watcher.join();
    }
};

// The callback gets a bare WNODE_HEADER whose HistoricalContext carries the session handle, which
// GetTraceLoggerHandle reads back from that buffer; size is passed by pointer and not read
// afterwards.
void CallCallback(Registration& reg, int request, TRACEHANDLE handle) {
    WNODE_HEADER wnode{};
    wnode.BufferSize = sizeof wnode;
    wnode.HistoricalContext = handle;
    wnode.Flags = WNODE_FLAG_TRACED_GUID;
    ULONG size = sizeof wnode;
    reg.callback(request, reg.context, &size, &wnode);
}

// Compares the session file with what the callback was last told and tells it the difference.
void Synchronise(Registration& reg) {
    Session session;
    const bool running = ReadSession(&session);
    // Also refreshes the Sink, so records follow the session last read here.
    Sink::Instance().SetSession(running ? &session : nullptr);
    const bool global = running && session.name == kGlobalLoggerName;
    if (!running || global) {
        // A global session enables through the boot-time settings, not through the callback;
        // its end disables like any other.
        const bool lost = reg.seen != 0 && (!running || reg.seen != session.handle);
        if (lost) CallCallback(reg, WMI_DISABLE_EVENTS, 0);
        // Keeping a global session's handle lets its end be reported as a disable later.
        reg.seen = running ? session.handle : 0;
        reg.enabled = false;
        return;
    }
    // Enables again whenever the session, its flags or its level change; an unchanged session is
    // not reported twice.
    if (!reg.enabled || reg.seen != session.handle || reg.enabledFlags != session.flags ||
        reg.enabledLevel != session.level) {
        reg.seen = session.handle;
        reg.enabled = true;
        reg.enabledFlags = session.flags;
        reg.enabledLevel = session.level;
        CallCallback(reg, WMI_ENABLE_EVENTS, session.handle);
    }
}

// Creation, renames in and out, deletion and finished writes inside the folder, and the folder
// itself going away or moving.
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// Does nothing while a watch exists; fails while the trace folder is missing, leaving watch at -1.
bool AddWatch(Registration& reg) {
    if (reg.watch >= 0) return true;
    reg.watch = inotify_add_watch(reg.inotify.Get(), TraceFolder().c_str(), kWatchMask);
    return reg.watch >= 0;
}

// Reads pending events; true when one concerns the session file or the collector lock (a
// collector that dies without removing its file closes the lock).
bool DrainEvents(Registration& reg) {
    // One read can return several events, each followed by a name of len bytes.
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    for (;;) {
        const ssize_t n = read(reg.inotify.Get(), buffer, sizeof buffer);
        // The descriptor is nonblocking, so the loop ends once the queue is empty.
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // IN_IGNORED means the watch is gone, so the watcher loop adds it again and
                // synchronises.
                if (event->mask & IN_IGNORED) reg.watch = -1;
                relevant = true;
            } else if (event->len > 0 && (std::strcmp(event->name, kSessionFileName) == 0 ||
                                          std::strcmp(event->name, kLockFileName) == 0)) {
                relevant = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return relevant;
}

// Runs on the registration's own thread until the wake eventfd fires or poll fails. A re-added
// watch synchronises at once, since changes made while unwatched raised no events.
void Watch(Registration* reg) {
    for (;;) {
        if (reg->watch < 0 && AddWatch(*reg)) Synchronise(*reg);
        pollfd fds[2] = {{reg->wake.Get(), POLLIN, 0}, {reg->inotify.Get(), POLLIN, 0}};
        // Without a folder to watch yet, look again every second.
        const int ready = poll(fds, 2, reg->watch < 0 ? 1000 : -1);
        // An interrupted poll just runs the loop again.
        if (ready < 0 && errno != EINTR) return;
        // Any event on the wake descriptor ends the thread; the counter is not read.
        if (fds[0].revents) return;
        if ((fds[1].revents & POLLIN) && DrainEvents(*reg)) Synchronise(*reg);
    }
}

// Registrations by handle; handles count up from 1 and are not reused, so 0 names none.
std::mutex g_registrationsMutex;
std::map<TRACEHANDLE, std::unique_ptr<Registration>> g_registrations;
TRACEHANDLE g_nextRegistration = 1;

// Observer of TraceEvent calls, guarded by its own mutex.
std::mutex g_observerMutex;
TraceEventObserver g_observer = nullptr;
void* g_observerContext = nullptr;

}  // namespace

// ---- Paths and the session file ---------------------------------------------------------------

std::string TraceFolder() {
    // An explicit root in the environment wins; otherwise the system folder for root or when it
    // exists, then a per-user folder under XDG_RUNTIME_DIR, and the system folder as the last
    // choice.
    const char* root = std::getenv("NPQ_PLATFORM_ROOT");
    if (root && *root) return std::string(root) + "/trace";
    const std::string system = "/run/npquarvex/trace";
    if (geteuid() == 0 || DirectoryExists(system)) return system;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/npquarvex/trace";
    return system;
}

std::string SessionFilePath() { return TraceFolder() + "/" + kSessionFileName; }
std::string LockFilePath() { return TraceFolder() + "/" + kLockFileName; }
std::string SocketPath() { return TraceFolder() + "/collector.sock"; }

// Asks, without taking a lock, whether any open file description holds one on the lock file;
// F_OFD_GETLK with F_WRLCK reports any conflicting lock and leaves F_UNLCK when there is none. A
// missing file or a failed query reads as no collector.
bool CollectorRunning() {
    UniqueFd fd(open(LockFilePath().c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd.Get(), F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

// Lines without '=' are skipped, keys may come in any order, and a bad number fails the whole
// read. A file without a handle or socket, or whose collector holds no lock, counts as no session;
// *session is written only on success.
bool ReadSession(Session* session) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(SessionFilePath().c_str(), "re"), &std::fclose);
    if (!file) return false;
    Session read;
    char line[4096];
    while (std::fgets(line, sizeof line, file.get())) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        if (!ParseSessionLine(text.substr(0, equals), text.substr(equals + 1), &read)) return false;
    }
    if (read.handle == 0 || read.socketPath.empty() || !CollectorRunning()) return false;
    *session = std::move(read);
    return true;
}

// Newlines in text would break the one-key-per-line format, so they are refused. The text goes to
// a per-process temporary file that is renamed over the session file, so readers see the old file
// or the whole new one.
bool WriteSession(const Session& session) {
    for (const std::string* text : {&session.name, &session.socketPath, &session.outputPath})
        if (text->find('\n') != std::string::npos) return false;
    const std::string path = SessionFilePath();
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.Get() < 0) return false;
    char text[8192];
    const int length = std::snprintf(text, sizeof text,
                                     "handle=0x%llx\nflags=0x%x\nlevel=%u\npid=%d\nname=%s\nsocket=%s\nout=%s\n",
                                     static_cast<unsigned long long>(session.handle), session.flags,
                                     static_cast<unsigned>(session.level), session.pid, session.name.c_str(),
                                     session.socketPath.c_str(), session.outputPath.c_str());
    // A truncated snprintf or a short write fails; fchmod sets 0644 whatever the umask.
    const bool written = length > 0 && static_cast<std::size_t>(length) < sizeof text &&
                         write(fd.Get(), text, static_cast<std::size_t>(length)) == length &&
                         fchmod(fd.Get(), 0644) == 0;
    // Closed before the rename; on any failure the temporary file is removed.
    fd.Reset();
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A file already missing counts as removed.
bool RemoveSession() { return unlink(SessionFilePath().c_str()) == 0 || errno == ENOENT; }

// ---- Records ---------------------------------------------------------------------------------

bool ParseRecord(const BYTE* data, std::size_t size, RecordView* view) {
    // Reads Send's layout. A header larger than kRecordHeaderSize is allowed and its extra bytes
    // are skipped; the values must fill the record exactly, and view->values point into data.
    if (size < kRecordHeaderSize || Get<std::uint32_t>(data) != kRecordMagic) return false;
    const std::size_t headerSize = Get<std::uint16_t>(data + 4);
    if (headerSize < kRecordHeaderSize || headerSize > size) return false;
    view->valueCount = Get<std::uint16_t>(data + 6);
    if (view->valueCount > std::size(view->values)) return false;
    view->handle = Get<std::uint64_t>(data + 8);
    view->sequence = Get<std::uint32_t>(data + 16);
    view->messageFlags = Get<std::uint32_t>(data + 20);
    std::memcpy(&view->guid, data + 24, sizeof(GUID));
    view->number = Get<std::uint16_t>(data + 40);
    view->pid = Get<std::uint32_t>(data + 44);
    view->tid = Get<std::uint32_t>(data + 48);
    view->timestamp = Get<std::uint64_t>(data + 56);
    std::size_t at = headerSize;
    for (std::uint16_t i = 0; i < view->valueCount; ++i) {
        // Subtractions keep these bounds checks free of overflow, since at never exceeds size
        // here.
        if (size - at < 4) return false;
        const std::uint32_t length = Get<std::uint32_t>(data + at);
        at += 4;
        if (size - at < length) return false;
        view->values[i] = {data + at, length};
        at += length;
    }
    return at == size;
}

// Overwrites the pid at offset 44 in place; a shorter buffer is left alone.
void StampRecordPid(BYTE* data, std::size_t size, std::uint32_t pid) {
    if (size >= kRecordHeaderSize) Put<std::uint32_t>(data + 44, pid);
}

// A null observer turns observation off. TraceEvent calls the observer while holding
// g_observerMutex, so an observer must not call this function.
void SetTraceEventObserver(TraceEventObserver observer, void* context) {
    std::lock_guard lock(g_observerMutex);
    g_observer = observer;
    g_observerContext = context;
}

}  // namespace pal::etw

using namespace pal::etw;

// Windows reports these calls' failures through their result only; none sets the last error
// except the two lookups that Windows documents as doing so.

ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, PVOID context, LPCGUID controlGuid, ULONG guidCount,
                          TRACE_GUID_REGISTRATION* traceGuids, LPCWSTR, LPCWSTR,
                          TRACEHANDLE* registrationHandle) {
    // The two name arguments are not used.
    if (!callback || !controlGuid || !registrationHandle || (guidCount && !traceGuids))
        return ERROR_INVALID_PARAMETER;
    auto reg = std::make_unique<Registration>();
    reg->callback = callback;
    reg->context = context;
    reg->inotify.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    reg->wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Returned before the thread starts, so the unique_ptr frees the unfinished registration.
    if (reg->inotify.Get() < 0 || reg->wake.Get() < 0) return ERROR_NOT_ENOUGH_MEMORY;

    // Watch before the first look, so a session that starts in between is not missed.
    AddWatch(*reg);
    // The callback may be called here, before the handle is assigned and returned.
    Synchronise(*reg);
    // The watcher gets a raw pointer while the map owns the registration; its destructor stops the
    // watcher before the memory is freed.
    Registration* raw = reg.get();
    reg->watcher = std::thread(Watch, raw);

    std::lock_guard lock(g_registrationsMutex);
    const TRACEHANDLE handle = g_nextRegistration++;
    // Every GUID registration gets the registration handle as a pointer-sized value.
    for (ULONG i = 0; i < guidCount; ++i)
        traceGuids[i].RegHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
    g_registrations.emplace(handle, std::move(reg));
    *registrationHandle = handle;
    return ERROR_SUCCESS;
}

// Removed under the lock, then destroyed outside it, so joining the watcher in the destructor does
// not hold g_registrationsMutex.
ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle) {
    std::unique_ptr<Registration> reg;
    {
        std::lock_guard lock(g_registrationsMutex);
        auto found = g_registrations.find(registrationHandle);
        if (found == g_registrations.end()) return ERROR_INVALID_HANDLE;
        reg = std::move(found->second);
        g_registrations.erase(found);
    }
    if (reg->watcher.get_id() == std::this_thread::get_id()) {
        // Unregistered from inside its own callback: the watcher ends once the callback returns
        // and still reads the registration until then.
        reg->StopWatcher();
        (void)reg.release();
    }
    return ERROR_SUCCESS;
}

// buffer must be the WNODE_HEADER a callback received; null returns -1 after setting the last
// error.
TRACEHANDLE GetTraceLoggerHandle(PVOID buffer) {
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<TRACEHANDLE>(-1);
    }
    return static_cast<const WNODE_HEADER*>(buffer)->HistoricalContext;
}

// Failure returns 0 with ERROR_INVALID_HANDLE as the last error; a handle resolves only while its
// session is the one the Sink last saw running.
BYTE GetTraceEnableLevel(TRACEHANDLE loggerHandle) {
    ULONG flags = 0;
    BYTE level = 0;
    if (!Sink::Instance().Lookup(loggerHandle, &flags, &level)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return level;
}

ULONG GetTraceEnableFlags(TRACEHANDLE loggerHandle) {
    ULONG flags = 0;
    BYTE level = 0;
    if (!Sink::Instance().Lookup(loggerHandle, &flags, &level)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return flags;
}

// The variable arguments are pairs of a data pointer and a size, ended by a null pointer; more
// than 64 pairs fail with ERROR_BUFFER_OVERFLOW.
ULONG TraceMessage(TRACEHANDLE loggerHandle, ULONG messageFlags, LPCGUID messageGuid, WORD messageNumber,
                   ...) {
    if (!messageGuid) return ERROR_INVALID_PARAMETER;
    ValueRun values[64];
    std::size_t count = 0;
    va_list args;
    NPQ_VA_START_AFTER_WORD(args, messageNumber);
    for (;;) {
        const void* data = va_arg(args, const void*);
        if (!data) break;
        const std::size_t size = va_arg(args, std::size_t);
        if (count == std::size(values)) {
            va_end(args);
            return ERROR_BUFFER_OVERFLOW;
        }
        values[count++] = {data, size};
    }
    va_end(args);
    return Sink::Instance().Send(loggerHandle, messageFlags, *messageGuid, messageNumber, values, count);
}

// The observer sees every event of valid size, before the GUID is checked and whether or not the
// send succeeds.
ULONG TraceEvent(TRACEHANDLE loggerHandle, EVENT_TRACE_HEADER* event) {
    if (!event) return ERROR_INVALID_PARAMETER;
    if (event->Size < sizeof(EVENT_TRACE_HEADER)) return ERROR_BAD_LENGTH;
    {
        std::lock_guard lock(g_observerMutex);
        if (g_observer) g_observer(loggerHandle, event, g_observerContext);
    }
    GUID guid = event->Guid;
    // With WNODE_FLAG_USE_GUID_PTR the GUID is read from the address in GuidPtr.
    if (event->Flags & WNODE_FLAG_USE_GUID_PTR) {
        const auto* pointer = reinterpret_cast<const GUID*>(static_cast<std::uintptr_t>(event->GuidPtr));
        if (!pointer) return ERROR_INVALID_PARAMETER;
        guid = *pointer;
    }
    const std::size_t payload = event->Size - sizeof(EVENT_TRACE_HEADER);
    const BYTE* after = reinterpret_cast<const BYTE*>(event + 1);
    // Without MOF pointers, the bytes after the header form one value; an empty payload sends
    // none.
    if (!(event->Flags & WNODE_FLAG_USE_MOF_PTR)) {
        const ValueRun value{after, payload};
        return Sink::Instance().Send(loggerHandle, 0, guid, 0, &value, payload ? 1 : 0);
    }
    // With MOF pointers, the payload is an array of MOF_FIELD and a partial trailing field is
    // ignored; a two-byte first field with data becomes the message number, not a value.
    const std::size_t fields = payload / sizeof(MOF_FIELD);
    ValueRun values[64];
    std::size_t count = 0;
    WORD number = 0;
    for (std::size_t i = 0; i < fields; ++i) {
        MOF_FIELD field;
        // Copied out because the array after the header need not be aligned for MOF_FIELD.
        std::memcpy(&field, after + i * sizeof(MOF_FIELD), sizeof field);
        const void* data = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(field.DataPtr));
        if (i == 0 && field.Length == sizeof(WORD) && data) {
            std::memcpy(&number, data, sizeof number);
            continue;
        }
        // Null data with a nonzero length is refused; null with length zero is an empty value.
        if (count == std::size(values) || (!data && field.Length)) return ERROR_INVALID_PARAMETER;
        values[count++] = {data, field.Length};
    }
    return Sink::Instance().Send(loggerHandle, 0, guid, number, values, count);
}

// Only queries are served. Characters above 0x7F in the name become '?' before comparing with the
// session name. The Sink is refreshed from the session file too.
ULONG ControlTraceW(TRACEHANDLE traceHandle, LPCWSTR instanceName, EVENT_TRACE_PROPERTIES* properties,
                    ULONG controlCode) {
    if (!properties || (!instanceName && traceHandle == 0)) return ERROR_INVALID_PARAMETER;
    if (properties->Wnode.BufferSize < sizeof(EVENT_TRACE_PROPERTIES)) return ERROR_BAD_LENGTH;
    if (controlCode != EVENT_TRACE_CONTROL_QUERY) return ERROR_NOT_SUPPORTED;
    std::string name;
    for (const WCHAR* c = instanceName; c && *c; ++c) name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');

    Session session;
    const bool running = ReadSession(&session);
    Sink::Instance().SetSession(running ? &session : nullptr);
    if (!running || (instanceName && name != session.name) || (traceHandle && traceHandle != session.handle))
        return ERROR_WMI_INSTANCE_NOT_FOUND;
    properties->Wnode.HistoricalContext = session.handle;
    properties->EnableFlags = session.flags;
    properties->LogFileMode = 0;
    return ERROR_SUCCESS;
}
