// SignMsgPKCS7 of a 1 KiB text through the native messaging host, as the browser calls it (a pipe
// each way, the framing, the request's and the answer's JSON, the npq-host process), beside the
// same call on CCryptoAgent in this process, over the sample RSA certificate of a sandbox made by
// the end-to-end tests' setup. The difference is the round trip's own cost; GetLastErrorDesc
// through the host shows it alone, with almost no work behind it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/CryptoAgent.h"
#include "host/host.h"
#include "pal/oleauto.h"
#include "resources/resources.h"

extern char** environ;

namespace {

// A sandbox platform root with the sample certificates, made once per run.
class Sandbox {
public:
    Sandbox() {
        char pattern[] = "/tmp/npq-host-bench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        m_path = pattern;
        setenv("NPQ_PLATFORM_ROOT", (m_path + "/platform").c_str(), 1);
        std::filesystem::create_directories(m_path + "/platform");
        const std::string command = "NPQ_CERT='" NPQ_BENCH_CERT_TOOL "' NPQ_SOURCE_DIR='" NPQ_BENCH_SOURCE_DIR
                                    "' sh '" NPQ_BENCH_SOURCE_DIR "/tests/e2e/setup/sample_certs.sh' '" +
                                    m_path + "' >/dev/null";
        m_ready = std::system(command.c_str()) == 0;
    }
    ~Sandbox() {
        if (!m_path.empty()) std::filesystem::remove_all(m_path);
    }
    bool Ready() const { return m_ready; }

private:
    std::string m_path;
    bool m_ready = false;
};

Sandbox& SharedSandbox() {
    static Sandbox sandbox;
    return sandbox;
}

const std::string& Text() {
    static const std::string text(1024, 'a');
    return text;
}

// npq-host with a pipe each way; one request at a time.
class HostProcess {
public:
    HostProcess() {
        int toHost[2], fromHost[2];
        if (pipe(toHost) || pipe(fromHost)) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toHost[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromHost[1], STDOUT_FILENO);
        for (int fd : {toHost[0], toHost[1], fromHost[0], fromHost[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        char* argv[] = {const_cast<char*>(NPQ_BENCH_HOST), nullptr};
        if (posix_spawn(&m_pid, NPQ_BENCH_HOST, &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toHost[0]);
        close(fromHost[1]);
        m_in = toHost[1];
        m_out = fromHost[0];
    }
    ~HostProcess() {
        if (m_in >= 0) close(m_in);
        if (m_out >= 0) close(m_out);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }

    // The answer to one request, or empty when the pipe broke.
    std::string Ask(const std::string& json) {
        const std::string frame = npq::host::EncodeFrame(json);
        if (write(m_in, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return {};
        std::uint32_t length = 0;
        if (!ReadExactly(&length, sizeof length)) return {};
        std::string answer(length, '\0');
        return ReadExactly(answer.data(), length) ? answer : std::string();
    }

private:
    bool ReadExactly(void* buffer, std::size_t size) {
        auto* p = static_cast<char*>(buffer);
        while (size) {
            const ssize_t n = read(m_out, p, size);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
};

std::string Call(const std::string& method, const std::string& args) {
    return R"({"id":1,"op":"call","page":"1:0:bench","frameOrigin":"http://127.0.0.1","ancestorOrigins":[],"method":")" +
           method + R"(","args":)" + args + "}";
}

void BM_HostSignMsgPKCS7_1KiB(benchmark::State& state) {
    if (!SharedSandbox().Ready()) return state.SkipWithError("no sandbox");
    HostProcess host;
    if (host.Ask(Call("SelectCertificate", R"(["","","",""])")).find("\"result\":true") == std::string::npos)
        return state.SkipWithError("the host selected nothing");
    const std::string request = Call("SignMsgPKCS7", "[\"" + Text() + "\",\"SHA-256\",false]");
    for (auto _ : state) {
        const std::string answer = host.Ask(request);
        if (answer.find("\"result\"") == std::string::npos) return state.SkipWithError("signing failed");
    }
}
BENCHMARK(BM_HostSignMsgPKCS7_1KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AgentSignMsgPKCS7_1KiB(benchmark::State& state) {
    if (!SharedSandbox().Ready()) return state.SkipWithError("no sandbox");
    AttachModuleResources();
    CCryptoAgent agent;
    VARIANT_BOOL selected = VARIANT_FALSE;
    if (FAILED(agent.SelectCertificate(u"", u"", u"", u"", &selected)))
        return state.SkipWithError("the agent selected nothing");
    const std::u16string text(Text().begin(), Text().end());
    for (auto _ : state) {
        BSTR signature = nullptr;
        if (FAILED(agent.SignMsgPKCS7(text.c_str(), u"SHA-256", VARIANT_FALSE, &signature)))
            return state.SkipWithError("signing failed");
        SysFreeString(signature);
    }
}
BENCHMARK(BM_AgentSignMsgPKCS7_1KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HostGetLastErrorDesc(benchmark::State& state) {
    if (!SharedSandbox().Ready()) return state.SkipWithError("no sandbox");
    HostProcess host;
    const std::string request = Call("GetLastErrorDesc", "[]");
    for (auto _ : state) {
        if (host.Ask(request).find("\"result\"") == std::string::npos) return state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_HostGetLastErrorDesc)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
