// A provider module that fails on purpose, built once per way of failing (NPQ_DOUBLE_MODE):
//   1 failing:      opens and releases contexts, makes and destroys hash objects, every other
//                   entry answers NTE_FAIL; GenKey and ExportKey are left out of the table. A provider name containing "refuses" is
//                   refused at AcquireContext too. CRYPT_DELETEKEYSET hands out a context anyway.
//   2 short table:  cbSize one entry short of this interface version.
//   3 old version:  dwVersion is not this interface version.
//   4 no table:     the entry returns NULL.
//   5 hole:         SignHash missing from a full-size table.
//   6 no entry:     the module exports no entry by the interface's name.
// NpqDoubleLiveContexts() and NpqDoubleLiveHashes() count what the host has not released, so tests
// can check that the host gives back every context and hash object it was handed. Every mode also
// takes the host's services and records them: NpqDoubleHostCalls() and NpqDoubleLastHost().
#include <atomic>
#include <cstddef>
#include <cstring>

#include "providers/provider_host.h"
#include "providers/provider_interface.h"

#ifndef NPQ_DOUBLE_MODE
#error "NPQ_DOUBLE_MODE must be defined"
#endif

namespace {

constexpr uint32_t kNteFail = 0x80090020u;

std::atomic<int> g_liveContexts{0};
std::atomic<int> g_liveHashes{0};
std::atomic<int> g_hostCalls{0};
std::atomic<const NPQ_PROVIDER_HOST*> g_host{nullptr};
// Every context and hash object is one of these bytes; only the counts tell them apart.
char g_context;
char g_hash;

uint32_t AcquireContext(const char* providerName, const char*, uint32_t flags, NPQ_PROV_CTX* ctx) {
    *ctx = nullptr;
    if (providerName && std::strstr(providerName, "refuses")) return kNteFail;
    ++g_liveContexts;
    *ctx = reinterpret_cast<NPQ_PROV_CTX>(&g_context);
    (void)flags;  // also for CRYPT_DELETEKEYSET: the host must release what it was handed
    return 0;
}

uint32_t ReleaseContext(NPQ_PROV_CTX, uint32_t flags) {
    if (flags != 0) return kNteFail;
    --g_liveContexts;
    return 0;
}

uint32_t GetProvParam(NPQ_PROV_CTX, uint32_t, uint8_t*, uint32_t*, uint32_t) { return kNteFail; }
uint32_t ImportKey(NPQ_PROV_CTX, const uint8_t*, uint32_t, NPQ_PROV_KEY, uint32_t, NPQ_PROV_KEY*) { return kNteFail; }
uint32_t GetUserKey(NPQ_PROV_CTX, uint32_t, NPQ_PROV_KEY*) { return kNteFail; }
uint32_t GetKeyParam(NPQ_PROV_CTX, NPQ_PROV_KEY, uint32_t, uint8_t*, uint32_t*, uint32_t) { return kNteFail; }
uint32_t SetKeyParam(NPQ_PROV_CTX, NPQ_PROV_KEY, uint32_t, const uint8_t*, uint32_t, uint32_t) { return kNteFail; }
uint32_t DestroyKey(NPQ_PROV_CTX, NPQ_PROV_KEY) { return kNteFail; }
uint32_t CreateHash(NPQ_PROV_CTX, uint32_t, NPQ_PROV_KEY, uint32_t, NPQ_PROV_HASH* hash) {
    ++g_liveHashes;
    *hash = reinterpret_cast<NPQ_PROV_HASH>(&g_hash);
    return 0;
}
uint32_t HashData(NPQ_PROV_CTX, NPQ_PROV_HASH, const uint8_t*, uint32_t, uint32_t) { return kNteFail; }
uint32_t GetHashParam(NPQ_PROV_CTX, NPQ_PROV_HASH, uint32_t, uint8_t*, uint32_t*, uint32_t) { return kNteFail; }
uint32_t SetHashParam(NPQ_PROV_CTX, NPQ_PROV_HASH, uint32_t, const uint8_t*, uint32_t, uint32_t) { return kNteFail; }
uint32_t DestroyHash(NPQ_PROV_CTX, NPQ_PROV_HASH) {
    --g_liveHashes;
    return 0;
}
[[maybe_unused]] uint32_t SignHash(NPQ_PROV_CTX, NPQ_PROV_HASH, uint32_t, uint32_t, uint8_t*, uint32_t*) { return kNteFail; }

constexpr uint32_t TableSize() {
#if NPQ_DOUBLE_MODE == 2
    return static_cast<uint32_t>(offsetof(NPQ_PROVIDER_FUNCTIONS, SignHash));
#else
    return sizeof(NPQ_PROVIDER_FUNCTIONS);
#endif
}

constexpr uint32_t TableVersion() {
#if NPQ_DOUBLE_MODE == 3
    return NPQ_PROVIDER_INTERFACE_VERSION + 1;
#else
    return NPQ_PROVIDER_INTERFACE_VERSION;
#endif
}

const NPQ_PROVIDER_FUNCTIONS kTable = {
    TableSize(),
    TableVersion(),
    AcquireContext,
    ReleaseContext,
    GetProvParam,
    nullptr,  // GenKey
    ImportKey,
    GetUserKey,
    nullptr,  // ExportKey
    GetKeyParam,
    SetKeyParam,
    DestroyKey,
    CreateHash,
    HashData,
    GetHashParam,
    SetHashParam,
    DestroyHash,
#if NPQ_DOUBLE_MODE == 5
    nullptr,
#else
    SignHash,
#endif
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int NpqDoubleLiveContexts() { return g_liveContexts.load(); }
__attribute__((visibility("default"))) int NpqDoubleLiveHashes() { return g_liveHashes.load(); }
__attribute__((visibility("default"))) int NpqDoubleHostCalls() { return g_hostCalls.load(); }
__attribute__((visibility("default"))) const NPQ_PROVIDER_HOST* NpqDoubleLastHost() { return g_host.load(); }

__attribute__((visibility("default"))) void NpqSetProviderHost(const NPQ_PROVIDER_HOST* host) {
    g_host = host;
    ++g_hostCalls;
}

#if NPQ_DOUBLE_MODE == 6
__attribute__((visibility("default"))) const NPQ_PROVIDER_FUNCTIONS* NpqGetSomethingElse(uint32_t) { return &kTable; }
#else
__attribute__((visibility("default"))) const NPQ_PROVIDER_FUNCTIONS* NpqGetProviderFunctions(uint32_t hostVersion) {
#if NPQ_DOUBLE_MODE == 4
    (void)hostVersion;
    return nullptr;
#else
    return hostVersion == NPQ_PROVIDER_INTERFACE_VERSION || NPQ_DOUBLE_MODE == 3 ? &kTable : nullptr;
#endif
}
#endif

}  // extern "C"
