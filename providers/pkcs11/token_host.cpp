#include "providers/pkcs11/token_host.h"

#include <atomic>

#include "providers/pkcs11/token_login.h"

namespace npq::pkcs11 {
namespace {

std::atomic<const NPQ_PROVIDER_HOST*> g_host{nullptr};

}  // namespace

void SetTokenHost(const NPQ_PROVIDER_HOST* host) {
    const bool usable = host && host->cbSize >= sizeof(NPQ_PROVIDER_HOST) &&
                        host->dwVersion == NPQ_PROVIDER_HOST_VERSION && host->AskPin && host->WithPinPadNotice;
    g_host.store(usable ? host : nullptr);
    // The process that loaded the module takes its services away when its last page object is
    // gone (the plug-in's NP_Shutdown): no page holds a selection on any token any more.
    if (!host) LogOutEverywhere();
}

const NPQ_PROVIDER_HOST* TokenHost() { return g_host.load(); }

}  // namespace npq::pkcs11
