// start, stop, status and run: the life of a trace session.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pal/etw.h"
#include "tools/npq-trace/collector.h"
#include "tools/npq-trace/commands.h"

namespace npqtrace {
namespace {

// Relative paths are made absolute against the current directory because the collector changes to
// "/" before opening its output. If getcwd fails, the path is returned as given.
std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// Splits milliseconds for nanosleep: 1500 becomes 1 s and 500000000 ns.
void SleepMilliseconds(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

// Starts the collector as a daemon (detached from this process and its terminal) and waits until
// it listens or gives up.
int StartCollector(const StartOptions& options, std::string* outputPath) {
    CollectorOptions collector;
    collector.flags = options.flags;
    collector.level = options.level;
    collector.outputPath = AbsolutePath(options.outputPath);
    collector.global = options.global;
    *outputPath = collector.outputPath;
    // Only a quick check that gives a clear message; a race with another start is still caught by
    // the lock in RunCollector.
    if (pal::etw::CollectorRunning()) {
        std::fprintf(stderr, "npq-trace: a trace session is already running (pid %d)\n", CollectorPid());
        return 1;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("npq-trace: pipe");
        return 1;
    }
    // Flushes stdio buffers so the children do not write out copies of pending output.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("npq-trace: fork");
        return 1;
    }
    if (child == 0) {
        close(ready[0]);
        // The first child starts a new session and forks again, then exits at once. The collector
        // is therefore not a session leader and cannot regain a controlling terminal, and waitpid
        // below reaps the short-lived child.
        setsid();
        if (fork() != 0) _exit(0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2) close(null);
        }
        if (chdir("/") != 0) _exit(1);
        _exit(RunCollector(collector, ready[1]));
    }
    // Closing the write end here means that if the collector exits without reporting, read sees
    // end of file and the line stays empty.
    close(ready[1]);
    waitpid(child, nullptr, 0);
    std::string line;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    close(ready[0]);
    if (line != "ready") {
        std::fprintf(stderr, "npq-trace: %s\n", line.empty() ? "the collector did not start" : line.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int CommandStart(const StartOptions& options) {
    std::string output;
    if (StartCollector(options, &output) != 0) return 1;
    pal::etw::Session session;
    pal::etw::ReadSession(&session);
    std::printf("trace session started: flags 0x%X, level %u, logger 0x%llx%s\nrecords go to %s\n", options.flags,
                static_cast<unsigned>(options.level), static_cast<unsigned long long>(session.handle),
                options.global ? " (boot-time logger)" : "", output.c_str());
    return 0;
}

int CommandStop() { return StopSession(true); }

int StopSession(bool report) {
    if (!pal::etw::CollectorRunning()) {
        std::fprintf(stderr, "npq-trace: no trace session is running\n");
        return 1;
    }
    pal::etw::Session session;
    // The session is read before the stop because the collector removes the session file on its
    // way out.
    const bool described = pal::etw::ReadSession(&session);
    const int pid = CollectorPid();
    if (pid <= 0 || kill(pid, SIGTERM) != 0) {
        std::fprintf(stderr, "npq-trace: cannot stop the collector (pid %d): %s\n", pid, std::strerror(errno));
        return 1;
    }
    // The collector drops its lock only after the file is complete.
    for (int waited = 0; pal::etw::CollectorRunning(); waited += 10) {
        // Polls every 10 ms for up to 20000 ms, about 2000 checks.
        if (waited >= 20000) {
            std::fprintf(stderr, "npq-trace: the collector (pid %d) did not stop\n", pid);
            return 1;
        }
        SleepMilliseconds(10);
    }
    // run passes false when its output file is temporary, since that path is deleted right after
    // printing.
    if (!report) return 0;
    if (described) std::printf("trace session stopped; records are in %s\n", session.outputPath.c_str());
    else std::printf("trace session stopped\n");
    return 0;
}

int CommandStatus() {
    pal::etw::Session session;
    if (!pal::etw::ReadSession(&session)) {
        std::printf("no trace session is running (trace folder %s)\n", pal::etw::TraceFolder().c_str());
        return 1;
    }
    std::printf("session  %s\ncollector pid %d\nlogger   0x%llx\nflags    0x%X\nlevel    %u\nsocket   %s\noutput   %s\n",
                session.name.c_str(), session.pid, static_cast<unsigned long long>(session.handle), session.flags,
                static_cast<unsigned>(session.level), session.socketPath.c_str(), session.outputPath.c_str());
    return 0;
}

int CommandRun(const StartOptions& options, bool keepOutput, const std::vector<std::string>& command) {
    StartOptions run = options;
    std::string temporary;
    if (!keepOutput) {
        // mkstemp creates the file and so reserves the name; the collector later reopens it with
        // "w", which truncates it.
        char pattern[] = "/tmp/npq-trace-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) {
            std::perror("npq-trace: mkstemp");
            return 1;
        }
        close(fd);
        temporary = pattern;
        run.outputPath = temporary;
    }
    std::string output;
    if (StartCollector(run, &output) != 0) {
        if (!temporary.empty()) unlink(temporary.c_str());
        return 1;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // Returns only on failure; the 127 below follows the shell's convention for a command that
        // cannot be run.
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "npq-trace: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    // If fork failed no command ran, but the session is still stopped and the temporary file
    // removed before returning 1.
    if (child > 0) waitpid(child, &status, 0);
    const int stopped = StopSession(keepOutput);
    const int printed = stopped == 0 ? CommandPrint(output) : 1;
    if (!temporary.empty()) unlink(temporary.c_str());
    if (child < 0 || stopped != 0 || printed != 0) return 1;
    // The command's own exit status becomes npq-trace's. A death by signal maps to 128 plus its
    // number, so SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace npqtrace
