/*
 * Shared machinery for the token provider tests: one SoftHSM folder per process, cached test keys
 * and certificates, a scripted host table, and wrappers over the provider's CryptoAPI calls.
 * InstallHost points the global script at the host table, whose callbacks record each prompt and
 * answer from that script; RemoveHost clears both, and TearDown calls it so no script outlives its
 * test. ContainersOf walks the containers of a verify context and keeps those whose parsed token
 * label matches, and ContainerOf picks one of them by key id. Sign queries the size, signs, then
 * reverses the little-endian CryptoAPI signature so OpenSSL can verify it.
 */
#include "tests/pkcs11/token_fixture.h"

#include <openssl/x509.h>
#include <p11-kit/uri.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "pal/provider_host.h"
#include "pal/registry.h"
#include "pal/unicode.h"

namespace tokentest {
namespace {

// SoftHSM reads its configuration once per process: one folder serves every test of the process.
npqtest::SoftHsmFolder& SoftHsm() {
    // The folder is never destroyed, so it is still usable when the exit handler reads its path.
    static auto* folder = new npqtest::SoftHsmFolder;  // removed by the test program's exit handler below
    // Static initialisation runs this lambda once, so the handler is registered once per process.
    static const bool cleaned = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(SoftHsm().Path(), ignored);
        });
        return true;
    }();
    (void)cleaned;
    return *folder;
}

// The callbacks dereference this without a check, so the provider may ask only between InstallHost
// and RemoveHost.
PinScript* g_script = nullptr;

// Appends to all three vectors together, keeping them the same length; a null label or name is
// stored as an empty string.
void Record(const NPQ_PIN_PROMPT* prompt) {
    g_script->flags.push_back(prompt->flags);
    g_script->tokens.push_back(prompt->tokenLabel ? prompt->tokenLabel : "");
    g_script->names.push_back(prompt->certificateName ? prompt->certificateName : "");
}

uint32_t AskPin(const NPQ_PIN_PROMPT* prompt, char* pin, uint32_t* size) {
    // The answer index is the number of prompts before this one, PIN-pad notices included: after
    // one notice, the next question reads answers[1].
    const std::size_t at = g_script->flags.size();
    Record(prompt);
    // Runs after the prompt is recorded, so a nested prompt from inside it takes the next answer.
    if (g_script->whileAsking) g_script->whileAsking();
    if (at >= g_script->answers.size()) {
        ++g_script->unexpected;
        return 1223;  // ERROR_CANCELLED
    }
    const std::optional<std::string>& answer = g_script->answers[at];
    if (!answer) return 1223;
    // Nothing is copied when the answer does not fit; no terminator is written, only the length
    // through size.
    if (answer->size() > *size) return ERROR_MORE_DATA;
    std::copy(answer->begin(), answer->end(), pin);
    *size = static_cast<uint32_t>(answer->size());
    return 0;
}

// No answer is used, but the notice is recorded and so moves the answer index of any later
// question; the work's status is returned as it is.
uint32_t WithPinPadNotice(const NPQ_PIN_PROMPT* prompt, NPQ_PIN_PAD_WORK work, void* arg) {
    Record(prompt);
    return work(arg);
}

// Struct size and version first, then the PIN callback and the PIN-pad callback.
const NPQ_PROVIDER_HOST kHost = {sizeof(NPQ_PROVIDER_HOST), NPQ_PROVIDER_HOST_VERSION, AskPin, WithPinPadNotice};

std::u16string U16(const std::string& utf8) {
    std::u16string out;
    // Each byte becomes one code unit, so only ASCII text converts faithfully.
    for (char c : utf8) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// An unparsable URI gives an empty label and id.
UriParts PartsOf(const std::string& uri) {
    UriParts parts;
    P11KitUri* parsed = p11_kit_uri_new();
    if (p11_kit_uri_parse(uri.c_str(), P11_KIT_URI_FOR_ANY, parsed) == P11_KIT_URI_OK) {
        const CK_TOKEN_INFO* token = p11_kit_uri_get_token_info(parsed);
        std::size_t size = sizeof(token->label);
        while (size > 0 && token->label[size - 1] == ' ') --size;
        parts.label.assign(reinterpret_cast<const char*>(token->label), size);
        if (const CK_ATTRIBUTE* id = p11_kit_uri_get_attribute(parsed, CKA_ID)) {
            const auto* bytes = static_cast<const unsigned char*>(id->pValue);
            // The id comes from the URI's CKA_ID attribute; a URI without one leaves the id empty.
            parts.id.assign(bytes, bytes + id->ulValueLen);
        }
    }
    p11_kit_uri_free(parsed);
    return parts;
}

EVP_PKEY* TestKey(int index) {
    static std::mutex lock;
    static auto* keys = new std::map<int, EVP_PKEY*>;  // process lifetime
    std::lock_guard guard(lock);
    auto found = keys->find(index);
    if (found != keys->end()) return found->second;
    // Generated once per index and kept for the process, so callers must not free the key.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    EXPECT_NE(key, nullptr);
    keys->emplace(index, key);
    return key;
}

EVP_PKEY* TestSm2Key() {
    static EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");  // process lifetime
    return key;
}

Bytes MakeCertificate(EVP_PKEY* key, const std::string& cn, long fromDays, long toDays) {
    // Each call takes the next serial, so certificates made in one process differ in serial.
    static long serial = 1;
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const bool ok = X509_set_version(cert.get(), 2) == 1 &&
                    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 86400L * fromDays) &&
                    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * toDays) &&
                    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1 &&
                    X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key) == 1 &&
                    X509_sign(cert.get(), EVP_PKEY_is_a(key, "RSA") == 1 ? key : TestKey(99), EVP_sha256()) > 0;
    EXPECT_TRUE(ok);
    if (!ok) return {};
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert.get(), &der);
    Bytes out(der, der + size);
    OPENSSL_free(der);
    return out;
}

void TokenTest::SetUp() {
    // Creates the SoftHSM folder before the first test's platform root exists.
    ASSERT_FALSE(SoftHsm().Path().empty());
    root_.emplace();
    ASSERT_FALSE(root_->Path().empty());
    ASSERT_EQ(root_->RegisterShippedProviders(NPQ_TEST_PROVIDER_DIR), ERROR_SUCCESS);
}

void TokenTest::TearDown() {
    RemoveHost();
    root_.reset();
}

std::string TokenTest::MakeToken(npqtest::TokenSpec& spec) {
    static int made = 0;
    // Every token stays in the shared folder, so the counter keeps labels distinct; the caller
    // reads the changed spec.label afterwards.
    spec.label += " #" + std::to_string(++made);
    std::string folder;
    const std::string error = npqtest::CreateSoftHsmToken(spec, &folder);
    EXPECT_EQ(error, "");
    return folder;
}

void TokenTest::InstallHost(PinScript* script) {
    g_script = script;
    pal::SetProviderHost(&kHost);
}

void TokenTest::RemoveHost() {
    pal::SetProviderHost(nullptr);
    g_script = nullptr;
}

std::vector<std::string> ContainersOf(const std::vector<std::string>& labels) {
    std::vector<std::string> names;
    HCRYPTPROV prov = 0;
    // An empty name gives a verify context, which can list containers without opening one.
    EXPECT_EQ(Acquire("", CRYPT_VERIFYCONTEXT, &prov), 0u);
    if (!prov) return names;
    DWORD longest = 0;
    // A null buffer with CRYPT_FIRST asks only for the longest name's size, which then sizes the
    // buffer.
    EXPECT_TRUE(CryptGetProvParam(prov, PP_ENUMCONTAINERS, nullptr, &longest, CRYPT_FIRST)) << std::hex << GetLastError();
    Bytes buffer(longest);
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        DWORD size = longest;
        // The poison shows a failure that leaves the last error unset, instead of a stale value.
        SetLastError(kPoison);
        if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, buffer.data(), &size, flags)) {
            // The walk must end with ERROR_NO_MORE_ITEMS; any other error fails the test.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            break;
        }
        const std::string name(reinterpret_cast<const char*>(buffer.data()));
        const UriParts parts = PartsOf(name);
        if (std::find(labels.begin(), labels.end(), parts.label) != labels.end()) names.push_back(name);
    }
    CryptReleaseContext(prov, 0);
    return names;
}

std::string ContainerOf(const std::string& label, const Bytes& id) {
    for (const std::string& name : ContainersOf({label}))
        if (PartsOf(name).id == id) return name;
    return {};
}

DWORD Acquire(const std::string& container, DWORD flags, HCRYPTPROV* prov) {
    const std::u16string name = U16(container);
    SetLastError(kPoison);
    // An empty container is passed as null rather than as an empty string.
    if (CryptAcquireContextW(prov, container.empty() ? nullptr : name.c_str(), pal::kTokenProviderName, PROV_RSA_FULL,
                             flags))
        return 0;
    *prov = 0;
    return GetLastError();
}

DWORD Sign(HCRYPTPROV prov, ALG_ID algId, const Bytes& msg, Bytes* signature) {
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(prov, algId, 0, 0, &hash)) return GetLastError();
    DWORD status = 0;
    DWORD size = 0;
    if (!CryptHashData(hash, msg.data(), static_cast<DWORD>(msg.size()), 0) ||
        !CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &size)) {
        status = GetLastError();
    } else {
        signature->assign(size, 0);
        if (!CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature->data(), &size))
            status = GetLastError();
        else
            std::reverse(signature->begin(), signature->end());
    }
    CryptDestroyHash(hash);
    return status;
}

bool Verifies(const Bytes& certificate, const EVP_MD* md, const Bytes& msg, const Bytes& signature) {
    const unsigned char* p = certificate.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())),
                                                     X509_free);
    if (!cert) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, X509_get0_pubkey(cert.get())) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), msg.data(), msg.size()) == 1;
}

void SetConfiguredModules(const std::vector<std::string>& paths) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W("SOFTWARE\\npQuarvex\\TokenModules"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string list;
    // REG_MULTI_SZ: each path ends in a NUL and the list in one more, so {"a","b"} becomes a, NUL,
    // b, NUL, NUL, stored as two bytes per unit.
    for (const std::string& path : paths) list += U16(path) + u'\0';
    list += u'\0';
    EXPECT_EQ(RegSetValueExW(key, W("Modules"), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                             static_cast<DWORD>(list.size() * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace tokentest
