// Fixtures of the token provider tests: real SoftHSM tokens in a folder of the test process, a
// fresh platform root per test with the shipped providers registered, and a host table whose PIN
// answers a test scripts.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pal/wincrypt_cert.h"
#include "pal/wincrypt_prov.h"
#include "providers/provider_host.h"
#include "tests/support/platform_root.h"
#include "tests/support/softhsm_token.h"

namespace tokentest {

using Bytes = std::vector<unsigned char>;

constexpr DWORD kPoison = 0xdeadbeef;
inline const std::string kPin = "123456";

// An RSA key made once per process for each index.
EVP_PKEY* TestKey(int index);
// A certificate of the key with the common name cn, self-signed or, for an SM2 key, signed by an
// RSA test key, valid from fromDays to toDays from now.
Bytes MakeCertificate(EVP_PKEY* key, const std::string& cn, long fromDays = 0, long toDays = 365);
// An SM2 key made once per process.
EVP_PKEY* TestSm2Key();

// What the host table answers and what it was asked. An answer of nullopt cancels; asking past
// the last answer cancels too and counts as unexpected.
struct PinScript {
    std::vector<std::optional<std::string>> answers;
    std::vector<uint32_t> flags;        // NPQ_PIN_PROMPT.flags of each question
    std::vector<std::string> tokens;    // NPQ_PIN_PROMPT.tokenLabel of each question
    std::vector<std::string> names;     // NPQ_PIN_PROMPT.certificateName of each question
    int unexpected = 0;
    // Run while each question is open, on its thread: the page script that a dialog's loop runs.
    std::function<void()> whileAsking;
};

class TokenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A token made in the process's SoftHSM folder; its folder (deleting it removes the token).
    // The label gets a number of its own, since every token of the process stays in the folder.
    std::string MakeToken(npqtest::TokenSpec& spec);
    // Installs the scripted host table in the token module (loading it as pal does), or none.
    void InstallHost(PinScript* script);
    void RemoveHost();

    std::optional<npqtest::TemporaryPlatformRoot> root_;
};

// The token label and key id a container name gives.
struct UriParts {
    std::string label;
    Bytes id;
};
UriParts PartsOf(const std::string& uri);

// The token provider's container names of the tokens whose label is one of labels.
std::vector<std::string> ContainersOf(const std::vector<std::string>& labels);
// The container name of token label and key id, as the walk gives it; empty when not listed.
std::string ContainerOf(const std::string& label, const Bytes& id);
// CryptAcquireContextW of the token provider; the status (0 on success).
DWORD Acquire(const std::string& container, DWORD flags, HCRYPTPROV* prov);
// SHA-1 or SHA-256 of msg signed with AT_SIGNATURE (size query, then the buffer): the status,
// and the signature most significant byte first.
DWORD Sign(HCRYPTPROV prov, ALG_ID algId, const Bytes& msg, Bytes* signature);
// True when OpenSSL verifies the PKCS #1 v1.5 signature of msg with the certificate's key.
bool Verifies(const Bytes& certificate, const EVP_MD* md, const Bytes& msg, const Bytes& signature);

// Sets HKLM\SOFTWARE\npQuarvex\TokenModules "Modules" in the current platform root.
void SetConfiguredModules(const std::vector<std::string>& paths);

}  // namespace tokentest
