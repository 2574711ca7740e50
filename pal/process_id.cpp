/*
 * Caches the process id and clears the cache in a forked child, so that the child reads its own
 * id.
 */
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "pal/types.h"

namespace {

std::atomic<pid_t> g_pid{0};

void ForgetInChild() { g_pid.store(0, std::memory_order_relaxed); }

}  // namespace

DWORD GetCurrentProcessId() {
    static std::once_flag registered;
    // The atfork child handler is registered on the first call, before any id is cached.
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, ForgetInChild); });
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return static_cast<DWORD>(pid);
}
