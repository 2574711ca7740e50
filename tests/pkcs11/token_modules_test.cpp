// Which PKCS#11 modules the token provider uses: p11-kit's, without the trust module, or the
// machine hive's list in their place.
#include "pal/registry.h"
#include "providers/pkcs11/token_walk.h"
#include "tests/pkcs11/token_fixture.h"

namespace tokentest {
namespace {

class TokenModulesTest : public TokenTest {
protected:
    void SetUp() override {
        // Modules are loaded once per process: each hive case runs in a fresh one.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        TokenTest::SetUp();
    }
    // A token with one container; its label.
    std::string MakeNamedToken(const std::string& label) {
        npqtest::TokenSpec spec;
        spec.label = label;
        spec.objects = {{{0x01}, TestKey(0), MakeCertificate(TestKey(0), label)}};
        MakeToken(spec);
        return spec.label;
    }
};

// Exits 0 when the verification context opens with wantStatus and, when it opens, the walk lists
// label's container exactly when wantListed.
[[noreturn]] void CheckProviderAndExit(const std::string& label, DWORD wantStatus, bool wantListed) {
    HCRYPTPROV prov = 0;
    const DWORD status = Acquire("", CRYPT_VERIFYCONTEXT, &prov);
    if (prov) CryptReleaseContext(prov, 0);
    if (status != wantStatus) std::exit(10);
    if (status == 0 && ContainersOf({label}).empty() == wantListed) std::exit(11);
    std::exit(0);
}

TEST_F(TokenModulesTest, HiveListReplacesRegisteredModules) {
    const std::string label = MakeNamedToken("Hive Listed");
    SetConfiguredModules({"/nonexistent/libnone.so"});
    EXPECT_EXIT(CheckProviderAndExit(label, static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL), false),
                ::testing::ExitedWithCode(0), "");
    SetConfiguredModules({"/nonexistent/libnone.so", npqtest::kSoftHsmModule});
    EXPECT_EXIT(CheckProviderAndExit(label, 0, true), ::testing::ExitedWithCode(0), "");
}

// Exits 0 when the modules loaded are exactly SoftHSM's, with mechanism as its SM2 mechanism.
[[noreturn]] void CheckSm2MechanismAndExit(std::optional<CK_MECHANISM_TYPE> mechanism) {
    const std::vector<npq::pkcs11::TokenModule>* modules = nullptr;
    if (npq::pkcs11::LoadedModules(&modules) != 0 || modules->size() != 1) std::exit(10);
    if (modules->front().path != npqtest::kSoftHsmModule) std::exit(11);
    std::exit(modules->front().sm2Mechanism == mechanism ? 0 : 12);
}

TEST_F(TokenModulesTest, Sm2MechanismByModuleFileName) {
    SetConfiguredModules({npqtest::kSoftHsmModule});
    EXPECT_EXIT(CheckSm2MechanismAndExit(std::nullopt), ::testing::ExitedWithCode(0), "");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W("SOFTWARE\\npQuarvex\\TokenModules\\libsofthsm2.so"), 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD vendorMechanism = 0x80000123;
    ASSERT_EQ(RegSetValueExW(key, W("Sm2Mechanism"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&vendorMechanism),
                             sizeof(vendorMechanism)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EXIT(CheckSm2MechanismAndExit(vendorMechanism), ::testing::ExitedWithCode(0), "");
}

TEST_F(TokenModulesTest, RegisteredModulesWithoutTheTrustModule) {
    const std::string label = MakeNamedToken("Registered");
    std::vector<npq::pkcs11::TokenView> tokens;
    ASSERT_EQ(npq::pkcs11::WalkTokens(&tokens), 0u);
    bool listed = false;
    for (const auto& token : tokens) {
        EXPECT_EQ(token.module->path.find("p11-kit-trust"), std::string::npos) << token.module->path;
        listed = listed || npq::pkcs11::TrimmedField(token.tokenInfo.label) == label;
    }
    EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace tokentest
