// The token provider over the PKCS#11 doubles: SoftHSM behind the pass-through shim, whose rules
// file a test writes, and the SM2 token double with its maker's mechanism set in the hive.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "pal/registry.h"
#include "tests/pkcs11/doubles/doubles.h"
#include "tests/pkcs11/token_fixture.h"

namespace tokentest {

inline const std::string kShim = NPQ_TEST_P11_DOUBLE_DIR "/libnpq_p11_shim.so";
inline const std::string kSm2Token = NPQ_TEST_P11_DOUBLE_DIR "/libnpq_p11_sm2_token.so";
inline const std::string kSm2Certificate = NPQ_TEST_DATA_DIR "/signing/sm2_cert.der";

// Sets (or, with nullopt, removes) the SM2 double's "Sm2Mechanism" in the machine hive.
inline void SetSm2Mechanism(std::optional<DWORD> mechanism) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W("SOFTWARE\\npQuarvex\\TokenModules\\libnpq_p11_sm2_token.so"), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (mechanism)
        EXPECT_EQ(RegSetValueExW(key, W("Sm2Mechanism"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*mechanism),
                                 sizeof(DWORD)),
                  ERROR_SUCCESS);
    else
        RegDeleteValueW(key, W("Sm2Mechanism"));
    RegCloseKey(key);
}

// Every test's provider sees two modules: SoftHSM behind the shim, and the SM2 double. Modules
// load once per process, so a test that needs other modules checks them in a child process.
class TokenDoublesTest : public TokenTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        TokenTest::SetUp();
        rules_ = root_->Path() + "/shim-rules";
        setenv(npq_p11::kShimModuleVariable, npqtest::kSoftHsmModule, 1);
        setenv(npq_p11::kShimRulesVariable, rules_.c_str(), 1);
        setenv(npq_p11::kSm2KeyVariable, NPQ_TEST_DATA_DIR "/signing/sm2_key.pem", 1);
        setenv(npq_p11::kSm2CertificateVariable, kSm2Certificate.c_str(), 1);
        SetConfiguredModules({kShim, kSm2Token});
        SetSm2Mechanism(npq_p11::kSm2Mechanism);
    }
    void Rules(const std::string& text) { std::ofstream(rules_, std::ios::binary) << text; }

    // A SoftHSM token with one RSA container (id 01); its container name.
    std::string OneKeyToken(const std::string& label) {
        cert_ = MakeCertificate(TestKey(0), label + " signer");
        npqtest::TokenSpec spec;
        spec.label = label;
        spec.userPin = kPin;
        spec.objects = {{{0x01}, TestKey(0), cert_}};
        MakeToken(spec);
        return ContainerOf(spec.label, {0x01});
    }

    std::string rules_;
    Bytes cert_;
};

// The SM2 double's one container.
inline std::string Sm2Container() {
    return ContainerOf(npq_p11::kSm2TokenLabel, Bytes(std::begin(npq_p11::kSm2KeyId), std::end(npq_p11::kSm2KeyId)));
}

}  // namespace tokentest
