// Cost of a traced function (a TraceHelper scope and a successful TRACE_STEP): with no logger,
// and with a running collector that takes every record over its socket.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pal/etw.h"
#include "trace/trace.h"

namespace {

__attribute__((noinline)) void TracedFunction() {
    TraceHelper trace("CBench::TracedFunction");
    TRACE_STEP(S_OK, W("CertOpenStore"), W("!hStore"));
}

// A collector in a thread of this process, behind the same lock, session file and socket as
// npq-trace's; it counts what it receives.
class BenchCollector {
public:
    explicit BenchCollector(ULONG flags) {
        char pattern[] = "/tmp/npq-trace-bench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        m_root = pattern;
        setenv("NPQ_PLATFORM_ROOT", m_root.c_str(), 1);
        std::filesystem::create_directories(pal::etw::TraceFolder());
        m_lock = open(pal::etw::LockFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        if (m_lock < 0 || fcntl(m_lock, F_OFD_SETLK, &range) != 0) return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, pal::etw::SocketPath().c_str(), sizeof address.sun_path - 1);
        m_listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 8) != 0)
            return;
        pal::etw::Session session;
        session.handle = 0xBE7C4;
        session.flags = flags;
        session.level = 5;
        session.pid = getpid();
        session.name = pal::etw::kSessionName;
        session.socketPath = pal::etw::SocketPath();
        if (!pal::etw::WriteSession(session)) return;
        m_thread = std::thread([this] { Collect(); });
    }
    ~BenchCollector() {
        pal::etw::RemoveSession();
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
        if (m_lock >= 0) close(m_lock);
        unsetenv("NPQ_PLATFORM_ROOT");
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    BenchCollector(const BenchCollector&) = delete;
    BenchCollector& operator=(const BenchCollector&) = delete;
    std::uint64_t Received() const { return m_received.load(); }

private:
    void Collect() {
        std::vector<int> clients;
        std::vector<BYTE> buffer(pal::etw::kMaxRecordSize);
        while (!m_stop) {
            for (int fd; (fd = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
                clients.push_back(fd);
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            for (int fd : clients) fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (int fd : clients)
                while (recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) m_received.fetch_add(1);
        }
        for (int fd : clients) close(fd);
    }

    std::string m_root;
    int m_lock = -1;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_received{0};
    std::thread m_thread;
};

void BM_TracedFunction_NotRegistered(benchmark::State& state) {
    UnregisterTraceProvider();
    for (auto _ : state) TracedFunction();
}
BENCHMARK(BM_TracedFunction_NotRegistered);

void BM_TracedFunction_NoLogger(benchmark::State& state) {
    char pattern[] = "/tmp/npq-trace-bench-XXXXXX";
    const std::string root = mkdtemp(pattern) ? pattern : "/tmp";
    setenv("NPQ_PLATFORM_ROOT", root.c_str(), 1);
    ResolveTraceWriter();
    RegisterTraceProvider();
    for (auto _ : state) TracedFunction();
    UnregisterTraceProvider();
    unsetenv("NPQ_PLATFORM_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_TracedFunction_NoLogger);

// Three records a call (entry, step, exit). Records the socket cannot take at once are lost, as
// the sink allows; the counters say how many arrived.
void BM_TracedFunction_Collector(benchmark::State& state) {
    std::uint64_t received = 0;
    {
        BenchCollector collector(0xF);
        ResolveTraceWriter();
        RegisterTraceProvider();
        if (!TraceEnabled(TRACE_FUNCTION)) state.SkipWithError("the session did not enable the provider");
        for (auto _ : state) TracedFunction();
        UnregisterTraceProvider();
        usleep(100000);
        received = collector.Received();
    }
    const double sent = 3.0 * static_cast<double>(state.iterations());
    state.counters["records"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
    state.counters["arrived"] = sent > 0 ? static_cast<double>(received) / sent : 0.0;
}
BENCHMARK(BM_TracedFunction_Collector);

// The same in bursts of 32 calls (96 records) that the socket can hold, each left to drain
// before the next: the cost of a record that arrives. Only the bursts are timed (manual time), and
// the count of bursts is fixed: with the drain left out of the time, the library would keep
// adding bursts, and waits, for many minutes.
void BM_TracedFunction_CollectorBursts(benchmark::State& state) {
    constexpr int kBurst = 32;
    BenchCollector collector(0xF);
    ResolveTraceWriter();
    RegisterTraceProvider();
    if (!TraceEnabled(TRACE_FUNCTION)) state.SkipWithError("the session did not enable the provider");
    std::uint64_t sent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBurst; ++i) TracedFunction();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        sent += 3 * kBurst;
        for (int wait = 0; collector.Received() < sent && wait < 1000; ++wait) usleep(100);
    }
    UnregisterTraceProvider();
    state.counters["arrived"] = sent ? static_cast<double>(collector.Received()) / static_cast<double>(sent) : 0.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBurst);
}
BENCHMARK(BM_TracedFunction_CollectorBursts)->UseManualTime()->Iterations(200);

}  // namespace
