#include "providers/pkcs11/token_host.h"

#include <atomic>

namespace npq::pkcs11 {
namespace {

std::atomic<const NPQ_PROVIDER_HOST*> g_host{nullptr};

}  // namespace

void SetTokenHost(const NPQ_PROVIDER_HOST* host) {
    const bool usable = host && host->cbSize >= sizeof(NPQ_PROVIDER_HOST) &&
                        host->dwVersion == NPQ_PROVIDER_HOST_VERSION && host->AskPin && host->WithPinPadNotice;
    g_host.store(usable ? host : nullptr);
}

const NPQ_PROVIDER_HOST* TokenHost() { return g_host.load(); }

}  // namespace npq::pkcs11
