/*
 * Runs Xvfb as a child process and learns which display number it chose. Start creates a
 * close-on-exec pipe and forks. The child execs Xvfb with -displayfd pointing at a duplicate of
 * the write end. The parent closes its own write end and reads the number through
 * ReadDisplayNumber, waiting at most the timeout for each piece. The child's pid is kept in m_pid
 * so the destructor can send SIGTERM and reap it; m_pid stays -1 when fork fails, so nothing is
 * signalled then.
 */
#include "tools/npq-browser/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace npq::browser {
namespace {

// Bounds each wait for more output, not the whole read: every poll gets the full 15 s again.
constexpr int kStartTimeoutMs = 15000;

// Reads the display number Xvfb writes to -displayfd when it is ready; empty on failure.
std::string ReadDisplayNumber(int fd)
{
    std::string number;
    char buffer[32];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, kStartTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // A zero result is a timeout with nothing written, which counts as a failed start.
        if (ready <= 0)
            return {};
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes is end of file: every write end is closed, as when Xvfb exits or exec fails
        // and the child calls _exit, so no number will come.
        if (n <= 0)
            return {};
        number.append(buffer, static_cast<size_t>(n));
        // Reads may split the output, so bytes accumulate until the first newline; for example "1"
        // then "7\n" gives "17".
        if (number.find('\n') != std::string::npos)
            return number.substr(0, number.find('\n'));
    }
}

}  // namespace

VirtualDisplay::~VirtualDisplay()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    // Retries only on EINTR so the server is always reaped and leaves no zombie.
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::string VirtualDisplay::Start()
{
    int fds[2];
    // O_CLOEXEC keeps both ends out of Xvfb; the child passes a dup instead, which does not carry
    // the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("npq-browser: pipe");
        return {};
    }
    // Taken before fork so the child can tell whether its parent died before PR_SET_PDEATHSIG took
    // effect.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("npq-browser: fork");
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        // Only the write end survives exec, as the descriptor Xvfb reports on.
        const int writeFd = dup(fds[1]);
        char fdText[16];
        std::snprintf(fdText, sizeof fdText, "%d", writeFd);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fdText, "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    m_pid = pid;
    // Closing the parent's write end lets read see end of file once the child's copies are gone.
    close(fds[1]);
    const std::string number = ReadDisplayNumber(fds[0]);
    close(fds[0]);
    // m_pid is already set here, so the destructor still terminates whatever child is left.
    if (number.empty()) {
        std::fputs("npq-browser: Xvfb did not start (is it installed?)\n", stderr);
        return {};
    }
    return ":" + number;
}

}  // namespace npq::browser
