/*
 * Keeps the installed provider host and every module entry under one mutex. Both installing a host
 * and connecting a module end by calling entries with the current host.
 */
#include "pal/provider_host.h"

#include <mutex>
#include <vector>

namespace pal {
namespace {

struct HostState {
    std::mutex mutex;
    const NPQ_PROVIDER_HOST* host = nullptr;
    std::vector<NPQ_PFN_SET_PROVIDER_HOST> entries;
};

HostState& State() {
    static auto* state = new HostState;  // never destroyed, like the modules that hold the table
    return *state;
}

}  // namespace

void SetProviderHost(const NPQ_PROVIDER_HOST* host) {
    HostState& state = State();
    std::lock_guard lock(state.mutex);
    state.host = host;
    // Entries run while the non-recursive mutex is held, so an entry must not call SetProviderHost
    // or ConnectProviderHost.
    for (NPQ_PFN_SET_PROVIDER_HOST entry : state.entries) entry(host);
}

namespace csp {

void ConnectProviderHost(NPQ_PFN_SET_PROVIDER_HOST entry) {
    HostState& state = State();
    std::lock_guard lock(state.mutex);
    state.entries.push_back(entry);
    entry(state.host);
}

}  // namespace csp
}  // namespace pal
