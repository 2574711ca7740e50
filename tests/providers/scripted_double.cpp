// A provider module whose answers a test sets through the environment variable
// NPQ_DOUBLE_SCRIPT, read at every call:
//   "refuse-hash"        CreateHash answers NTE_BAD_ALGID.
//   "refuse-sign"        SignHash answers SCARD_W_CANCELLED_BY_USER, as when the user refuses the
//                        provider's prompt.
//   "signature:<hex>"    SignHash hands out exactly these bytes, however many there are.
//   "signature:<hex>;size:<n>"  the same, but SignHash's size query answers n, as a provider does
//                        that announces room for the longest signature it could write.
// Every container opens and holds a key of each spec; hash objects take any data and give a
// zero digest of the algorithm's size. NpqDoubleLiveContexts() and NpqDoubleLiveHashes() count
// what the host has not released.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "providers/provider_interface.h"

namespace {

constexpr uint32_t kNteBadAlgId = 0x80090008u;
constexpr uint32_t kNteBadType = 0x8009000Au;
constexpr uint32_t kCancelledByUser = 0x8010006Eu;
constexpr uint32_t kMoreData = 234;

std::atomic<int> g_liveContexts{0};
std::atomic<int> g_liveHashes{0};
char g_context;
char g_key;

struct Hash {
    uint32_t digestSize;
};

std::string Script() {
    const char* s = std::getenv("NPQ_DOUBLE_SCRIPT");
    return s ? s : "";
}

std::vector<uint8_t> ScriptedSignature() {
    const std::string s = Script();
    const std::string prefix = "signature:";
    std::vector<uint8_t> out;
    if (s.rfind(prefix, 0) != 0) return out;
    const std::size_t end = std::min(s.find(';'), s.size());
    for (std::size_t i = prefix.size(); i + 1 < end; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// The size the signing size query answers; 0 when the script names none.
uint32_t AnnouncedSignatureSize() {
    const std::string s = Script();
    const std::size_t at = s.find(";size:");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(s.substr(at + 6)));
}

uint32_t CopyOut(const void* value, uint32_t needed, uint8_t* data, uint32_t* size) {
    if (!data) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return kMoreData;
    }
    std::memcpy(data, value, needed);
    *size = needed;
    return 0;
}

uint32_t AcquireContext(const char*, const char*, uint32_t, NPQ_PROV_CTX* ctx) {
    ++g_liveContexts;
    *ctx = reinterpret_cast<NPQ_PROV_CTX>(&g_context);
    return 0;
}
uint32_t ReleaseContext(NPQ_PROV_CTX, uint32_t) {
    --g_liveContexts;
    return 0;
}
uint32_t GetProvParam(NPQ_PROV_CTX, uint32_t param, uint8_t* data, uint32_t* size, uint32_t) {
    if (param != 4) return kNteBadType;  // PP_NAME only
    static const char name[] = "scripted double";
    return CopyOut(name, sizeof(name), data, size);
}
uint32_t ImportKey(NPQ_PROV_CTX, const uint8_t*, uint32_t, NPQ_PROV_KEY, uint32_t, NPQ_PROV_KEY*) { return kNteBadType; }
uint32_t GetUserKey(NPQ_PROV_CTX, uint32_t, NPQ_PROV_KEY* key) {
    *key = reinterpret_cast<NPQ_PROV_KEY>(&g_key);
    return 0;
}
uint32_t GetKeyParam(NPQ_PROV_CTX, NPQ_PROV_KEY, uint32_t, uint8_t*, uint32_t*, uint32_t) { return kNteBadType; }
uint32_t SetKeyParam(NPQ_PROV_CTX, NPQ_PROV_KEY, uint32_t, const uint8_t*, uint32_t, uint32_t) { return kNteBadType; }
uint32_t DestroyKey(NPQ_PROV_CTX, NPQ_PROV_KEY) { return 0; }
uint32_t CreateHash(NPQ_PROV_CTX, uint32_t algId, NPQ_PROV_KEY, uint32_t, NPQ_PROV_HASH* out) {
    if (Script() == "refuse-hash") return kNteBadAlgId;
    ++g_liveHashes;
    *out = reinterpret_cast<NPQ_PROV_HASH>(new Hash{algId == 0x8004u ? 20u : 32u});
    return 0;
}
uint32_t HashData(NPQ_PROV_CTX, NPQ_PROV_HASH, const uint8_t*, uint32_t, uint32_t) { return 0; }
uint32_t GetHashParam(NPQ_PROV_CTX, NPQ_PROV_HASH hash, uint32_t param, uint8_t* data, uint32_t* size, uint32_t) {
    if (param != 2) return kNteBadType;  // HP_HASHVAL only
    const std::vector<uint8_t> zeros(reinterpret_cast<Hash*>(hash)->digestSize);
    return CopyOut(zeros.data(), static_cast<uint32_t>(zeros.size()), data, size);
}
uint32_t SetHashParam(NPQ_PROV_CTX, NPQ_PROV_HASH, uint32_t, const uint8_t*, uint32_t, uint32_t) { return kNteBadType; }
uint32_t DestroyHash(NPQ_PROV_CTX, NPQ_PROV_HASH hash) {
    delete reinterpret_cast<Hash*>(hash);
    --g_liveHashes;
    return 0;
}
uint32_t SignHash(NPQ_PROV_CTX, NPQ_PROV_HASH, uint32_t, uint32_t, uint8_t* data, uint32_t* size) {
    if (Script() == "refuse-sign") return kCancelledByUser;
    const std::vector<uint8_t> signature = ScriptedSignature();
    if (signature.empty()) return kCancelledByUser;
    if (!data && AnnouncedSignatureSize()) {
        *size = AnnouncedSignatureSize();
        return 0;
    }
    return CopyOut(signature.data(), static_cast<uint32_t>(signature.size()), data, size);
}

const NPQ_PROVIDER_FUNCTIONS kTable = {
    sizeof(NPQ_PROVIDER_FUNCTIONS),
    NPQ_PROVIDER_INTERFACE_VERSION,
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
    SignHash,
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int NpqDoubleLiveContexts() { return g_liveContexts.load(); }
__attribute__((visibility("default"))) int NpqDoubleLiveHashes() { return g_liveHashes.load(); }

__attribute__((visibility("default"))) const NPQ_PROVIDER_FUNCTIONS* NpqGetProviderFunctions(uint32_t hostVersion) {
    return hostVersion == NPQ_PROVIDER_INTERFACE_VERSION ? &kTable : nullptr;
}

}  // extern "C"
