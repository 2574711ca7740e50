// Trust-chain maintenance on the system's own registry and stores, under Wine: the import of the
// module's two chain documents, the removal of retired certificates by the compiled tables, and
// NP_Install of the module loaded by path. Each test runs in a fresh prefix.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <set>
#include <string>

#include "chain/chain.h"
#include "tests/windows/chain_state.h"

namespace {

using namespace chain_state;

constexpr int kInstallOrdinal = 5;

class WineChain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        CreateStoreKeys();
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(WineChain, ModuleDocumentsReachTrustedRootsAndTheMachineCAStore) {
    const auto machineBefore = Store(kMachine), userBefore = Store(kUser);
    ASSERT_EQ(S_OK, ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_OPERATION));
    ASSERT_EQ(S_OK, ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_TEST));
    ExpectDocumentsImported(machineBefore);
    EXPECT_EQ(userBefore, Store(kUser));

    // A second import meets everything present, succeeds and changes nothing.
    std::map<std::string, Bytes> blobs;
    for (const auto& [entry, blob] : DocumentRoots()) blobs[entry] = TrustedRootBlob(entry);
    const auto machineCA = Store(kMachine);
    EXPECT_EQ(S_OK, ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_OPERATION));
    EXPECT_EQ(S_OK, ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_TEST));
    for (const auto& [entry, blob] : blobs) EXPECT_EQ(blob, TrustedRootBlob(entry)) << entry;
    EXPECT_EQ(machineCA, Store(kMachine));
    EXPECT_EQ(userBefore, Store(kUser));
}

const char* const kRetiredCAs[] = {"rsa-ca-b1", "rsa-ca-c1", "rsa-ca-d1", "rsa-ca-d2", "sm2-ca-a1",
                                   "sm2-ca-a2", "sm2-ca-b1", "sm2-ca-c1", "sm2-ca-c2"};
const char* const kRetiredRoots[] = {"rsa-root-a", "rsa-root-b", "rsa-root-c", "rsa-root-d",
                                     "sm2-root-a", "sm2-root-b", "sm2-root-c"};
// Same names as a retired CA with another serial: no row matches it.
constexpr char kDecoy[] = "sm2-ca-a1-decoy";
// Sample Operational CA 1-1 is both a retired row and in the operational bundle.
constexpr char kCurrentRetired[] = "E6BE94E0EBDA9A6D3A69F8ED8F9FC3343D3F0C13";

// Every retired certificate where the tables look for it: the CAs in both "CA" stores, the roots
// in the machine's "CA" and as trusted-root entries; and the decoy in the machine's "CA".
void PlantRetired() {
    for (const char* name : kRetiredCAs) {
        PlantInStore(Retired(name), kMachine);
        PlantInStore(Retired(name), kUser);
    }
    for (const char* name : kRetiredRoots) {
        PlantInStore(Retired(name), kMachine);
        PlantTrustedRoot(Retired(name));
    }
    PlantInStore(Retired(kDecoy), kMachine);
    ASSERT_EQ(1u, Store(kMachine).count(Thumbprint(Retired("rsa-ca-b1"))));
    ASSERT_FALSE(TrustedRootBlob(Thumbprint(Retired("rsa-root-a"))).empty());
}

// The trusted-root entries, the decoy, and the retired certificates gone from both "CA" stores.
void ExpectRetiredGone() {
    for (const char* name : kRetiredRoots) EXPECT_TRUE(TrustedRootBlob(Thumbprint(Retired(name))).empty()) << name;
    const auto machineCA = Store(kMachine), userCA = Store(kUser);
    EXPECT_EQ(1u, machineCA.count(Thumbprint(Retired(kDecoy))));
    for (const char* name : kRetiredCAs) {
        EXPECT_EQ(0u, machineCA.count(Thumbprint(Retired(name)))) << name;
        EXPECT_EQ(0u, userCA.count(Thumbprint(Retired(name)))) << name;
    }
    for (const char* name : kRetiredRoots) EXPECT_EQ(0u, machineCA.count(Thumbprint(Retired(name)))) << name;
}

TEST_F(WineChain, RetiredCertificatesGoAndOthersStay) {
    PlantRetired();
    EXPECT_EQ(S_OK, DeleteRSADiscardCert());
    EXPECT_EQ(S_OK, DeleteSM2DiscardCert());
    ExpectRetiredGone();
    // Only the decoy is left of what was planted.
    EXPECT_EQ(std::set<std::string>{Thumbprint(Retired(kDecoy))}, Store(kMachine));
    EXPECT_TRUE(Store(kUser).empty());
}

// NP_Install of the module loaded by path, as the installer calls it.
void Install() {
    HMODULE module = LoadLibraryW(NPQ_MODULE_PATH);
    ASSERT_NE(nullptr, module) << "LoadLibraryW failed: " << GetLastError();
    using InstallProc = void (*)();
    const auto install = std::bit_cast<InstallProc>(GetProcAddress(module, MAKEINTRESOURCEA(kInstallOrdinal)));
    EXPECT_NE(nullptr, install);
    if (install) install();
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(WineChain, InstallThroughTheModuleImportsTheDocuments) {
    const auto machineBefore = Store(kMachine), userBefore = Store(kUser);
    Install();
    ExpectDocumentsImported(machineBefore);
    EXPECT_EQ(userBefore, Store(kUser));
}

TEST_F(WineChain, InstallThroughTheModuleRemovesRetiredFirst) {
    PlantRetired();
    const auto cas = BundleCAs();
    ASSERT_EQ(1u, cas.count(kCurrentRetired));
    PlantInStore(cas.at(kCurrentRetired), kMachine);
    PlantInStore(cas.at(kCurrentRetired), kUser);
    const auto machineBefore = Store(kMachine);

    Install();
    ExpectRetiredGone();
    // Removal first, import second: the retired-and-current CA ends up in the machine's "CA" only.
    ExpectDocumentsImported(machineBefore);
    EXPECT_EQ(std::set<std::string>{}, Store(kUser));
}

}  // namespace
