// The services this process offers the provider modules it loads (providers/provider_host.h):
// whatever the process installed last reaches every module, those loaded before and after.
// Linux only: on Windows the providers are the system's and ask the person themselves.
#pragma once

#include "providers/provider_host.h"

namespace pal {

// Installs host (static storage of the process, kept until the next call) or, with null, removes
// the services; every loaded module that exports NPQ_PROVIDER_HOST_ENTRY_NAME is told at once.
// Any thread.
void SetProviderHost(const NPQ_PROVIDER_HOST* host);

namespace csp {
// For the module loader: remembers a module's entry and calls it with the current services, under
// the same lock as SetProviderHost, so that no module misses a change made while it loads.
void ConnectProviderHost(NPQ_PFN_SET_PROVIDER_HOST entry);
}  // namespace csp

}  // namespace pal
