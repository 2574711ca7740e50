// One RSA-2048 signature with a key on a SoftHSM token, two ways:
// - BM_Token_SoftHsmCSign: SoftHSM's own C_SignInit + C_Sign, CKM_RSA_PKCS over the DigestInfo of a
//   SHA-256 digest, in a logged-in session: what the token costs by itself.
// - BM_Token_AgentSha256Detached1KiB: CCryptoAgent::SignMsgPKCS7 of 1 KiB, SHA-256, detached, with
//   the token's certificate selected from "MY" as a page selects it: the hash, the provider, p11-kit,
//   the PKCS #7 encoding, the module's own check of the signature and Base64 around the same C_Sign.
//   Each of its iterations also times one bare C_Sign, so that both are measured under the same load,
//   and module_overhead_pct compares their medians: on a shared machine two loops run one after the
//   other mostly measure how the neighbours' load changed in between.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/CryptoAgent.h"
#include "pal/oleauto.h"
#include "pal/provider_host.h"
#include "pal/wincrypt_prov.h"
#include "tests/support/platform_root.h"
#include "tests/support/softhsm_token.h"

namespace {

constexpr char kPin[] = "246810";
constexpr char kLabel[] = "Bench Token";
const std::vector<unsigned char> kKeyId{0x42};

uint32_t AnswerPin(const NPQ_PIN_PROMPT*, char* pin, uint32_t* size) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(kPin));
    if (*size < length) return 234;  // ERROR_MORE_DATA
    std::memcpy(pin, kPin, length);
    *size = length;
    return 0;
}

uint32_t NoPinPad(const NPQ_PIN_PROMPT*, NPQ_PIN_PAD_WORK, void*) { return 0x80090022u; }  // NTE_SILENT_CONTEXT

const NPQ_PROVIDER_HOST kAnsweringHost{sizeof(NPQ_PROVIDER_HOST), NPQ_PROVIDER_HOST_VERSION, AnswerPin, NoPinPad};

// The token, the platform root whose "MY" holds its certificate linked to the token provider, and a
// host that answers the PIN. Kept to the end of the process: SoftHSM reads its configuration once.
struct TokenBench {
    npqtest::SoftHsmFolder folder;
    npqtest::TemporaryPlatformRoot root;
    std::string error;

    TokenBench() {
        npqtest::TokenSpec spec;
        spec.label = kLabel;
        spec.userPin = kPin;
        npqtest::TokenObjects objects;
        objects.id = kKeyId;
        objects.key = npqtest::ReadKeyFile(NPQ_BENCH_DATA_DIR "/rsa_key.pem");
        objects.certificate = npqtest::ReadCertificateFile(NPQ_BENCH_DATA_DIR "/rsa_cert.der");
        spec.objects.push_back(objects);
        std::string tokenFolder;
        error = CreateSoftHsmToken(spec, &tokenFolder);
        EVP_PKEY_free(objects.key);
        if (!error.empty()) return;
        if (root.RegisterShippedProviders(NPQ_BENCH_PROVIDER_DIR) != 0) {
            error = "providers not registered";
            return;
        }
        // The token's certificate into "MY" as an administrator would put it there; the tool
        // inherits this process's platform root and SoftHSM configuration.
        if (std::system(NPQ_BENCH_CERT_TOOL " token sync >/dev/null") != 0) {
            error = "npq-cert token sync failed";
            return;
        }
        pal::SetProviderHost(&kAnsweringHost);
    }
};

TokenBench& Bench() {
    static auto* bench = new TokenBench();
    return *bench;
}

// SoftHSM's own functions: the same module p11-kit loaded for the provider.
CK_FUNCTION_LIST* SoftHsm() { return npqtest::ModuleFunctions(npqtest::kSoftHsmModule); }

// A logged-in session on the bench token and its private key, or an error text.
std::string OpenTokenKey(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE* key) {
    CK_FUNCTION_LIST* f = SoftHsm();
    if (!f) return "SoftHSM not loaded";
    const CK_RV init = f->C_Initialize(nullptr);
    if (init != CKR_OK && init != CKR_CRYPTOKI_ALREADY_INITIALIZED) return "C_Initialize failed";
    CK_ULONG count = 0;
    f->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (f->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
        if (std::memcmp(info.label, kLabel, std::strlen(kLabel)) != 0) continue;
        if (f->C_OpenSession(slots[i], CKF_SERIAL_SESSION, nullptr, nullptr, session) != CKR_OK)
            return "C_OpenSession failed";
        const CK_RV login = f->C_Login(*session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kPin)),
                                       std::strlen(kPin));
        if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) return "C_Login failed";
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE find[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)},
                               {CKA_ID, const_cast<unsigned char*>(kKeyId.data()), kKeyId.size()}};
        CK_ULONG found = 0;
        f->C_FindObjectsInit(*session, find, 2);
        f->C_FindObjects(*session, key, 1, &found);
        f->C_FindObjectsFinal(*session);
        return found == 1 ? std::string() : "no private key";
    }
    return "no bench token";
}

// SoftHSM's C_SignInit + C_Sign over the DigestInfo of SHA-256 over 1 KiB, as the provider hands
// the token, in a session of its own.
class BareTokenSigner {
public:
    // An error text, empty when the signer is ready.
    std::string Open() {
        if (std::string error = OpenTokenKey(&session_, &key_); !error.empty()) return error;
        static const unsigned char kPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        digestInfo_.assign(kPrefix, kPrefix + sizeof(kPrefix));
        digestInfo_.resize(sizeof(kPrefix) + 32);
        const std::vector<unsigned char> data(1024, 'a');
        unsigned int length = 32;
        EVP_Digest(data.data(), data.size(), digestInfo_.data() + sizeof(kPrefix), &length, EVP_sha256(), nullptr);
        return {};
    }
    ~BareTokenSigner() {
        if (session_) SoftHsm()->C_CloseSession(session_);
    }
    bool Sign() {
        CK_FUNCTION_LIST* f = SoftHsm();
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        CK_ULONG size = signature_.size();
        return f->C_SignInit(session_, &mechanism, key_) == CKR_OK &&
               f->C_Sign(session_, digestInfo_.data(), digestInfo_.size(), signature_.data(), &size) == CKR_OK;
    }

private:
    CK_SESSION_HANDLE session_ = 0;
    CK_OBJECT_HANDLE key_ = 0;
    std::vector<unsigned char> digestInfo_;
    std::vector<unsigned char> signature_ = std::vector<unsigned char>(512);
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void BM_Token_SoftHsmCSign(benchmark::State& state) {
    if (!Bench().error.empty()) return state.SkipWithError(Bench().error.c_str());
    BareTokenSigner token;
    if (const std::string error = token.Open(); !error.empty()) return state.SkipWithError(error.c_str());
    for (auto _ : state)
        if (!token.Sign()) state.SkipWithError("C_Sign failed");
}
BENCHMARK(BM_Token_SoftHsmCSign)->Unit(benchmark::kMicrosecond);

void BM_Token_AgentSha256Detached1KiB(benchmark::State& state) {
    if (!Bench().error.empty()) return state.SkipWithError(Bench().error.c_str());
    static CCryptoAgent* agent = [] {
        auto* made = new CCryptoAgent();  // kept to the end of the process
        VARIANT_BOOL selected = VARIANT_FALSE;
        made->SelectCertificate(u"", u"", u"", u"", &selected);
        return made;
    }();
    BareTokenSigner token;
    if (const std::string error = token.Open(); !error.empty()) return state.SkipWithError(error.c_str());
    static const std::u16string text(1024, u'a');
    std::vector<double> agentSeconds;
    std::vector<double> tokenSeconds;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        BSTR signature = nullptr;
        if (agent->SignMsgPKCS7(text.c_str(), u"SHA-256", VARIANT_FALSE, &signature) != S_OK)
            state.SkipWithError("SignMsgPKCS7 failed");
        SysFreeString(signature);
        agentSeconds.push_back(Seconds(start));
        state.SetIterationTime(agentSeconds.back());
        start = std::chrono::steady_clock::now();
        if (!token.Sign()) state.SkipWithError("C_Sign failed");
        tokenSeconds.push_back(Seconds(start));
    }
    const double bare = Median(tokenSeconds);
    if (bare > 0) state.counters["module_overhead_pct"] = (Median(agentSeconds) / bare - 1) * 100;
}
BENCHMARK(BM_Token_AgentSha256Detached1KiB)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
