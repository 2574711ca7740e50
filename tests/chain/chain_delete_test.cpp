// Removal of retired certificates by the sample deployment's tables, and the install steps as a
// whole on a machine holding retired, decoy and current certificates.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "certs/cert_filter.h"
#include "certs/encodings.h"
#include "chain/chain.h"
#include "pal/registry.h"
#include "tests/chain/chain_fixture.h"
#include "tests/pal/cert_fixture.h"

namespace chaintest {
namespace {

constexpr DWORD kMachine = CERT_SYSTEM_STORE_LOCAL_MACHINE;
constexpr DWORD kUser = CERT_SYSTEM_STORE_CURRENT_USER;

Bytes Retired(const std::string& name) { return ReadPem(RetiredCertificateFile(name + ".pem")); }

const char* const kRetiredCAs[] = {"rsa-ca-b1", "rsa-ca-c1", "rsa-ca-d1", "rsa-ca-d2", "sm2-ca-a1",
                                   "sm2-ca-a2", "sm2-ca-b1", "sm2-ca-c1", "sm2-ca-c2"};
const char* const kRetiredRoots[] = {"rsa-root-a", "rsa-root-b", "rsa-root-c", "rsa-root-d",
                                     "sm2-root-a", "sm2-root-b", "sm2-root-c"};

// The certificate of a document's bundle with that thumbprint.
Bytes BundleCertificate(const std::string& xml, const std::string& thumbprint) {
    const auto from = xml.find("<P7bContent>") + 12, to = xml.find("</P7bContent>");
    const std::string text = xml.substr(from, to - from);
    BYTE* data = nullptr;
    int size = 0;
    EXPECT_EQ(S_OK, Base64DecodeEx(text.c_str(), static_cast<int>(text.size()), &data, &size));
    HCERTSTORE bundle = nullptr;
    EXPECT_EQ(S_OK, ImportP7bCertificatestoStore(data, static_cast<DWORD>(size), &bundle));
    delete[] data;
    Bytes found;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(bundle, nullptr); c; c = CertEnumCertificatesInStore(bundle, c)) {
        Bytes der(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
        if (Sha1Hex(der) == thumbprint) found = der;
    }
    CertCloseStore(bundle, 0);
    return found;
}

using ChainDeleteTest = ChainTest;

TEST_F(ChainDeleteTest, TablesHaveTheirRowsInOrder) {
    auto kinds = [](const RetiredCertificateTable& t) {
        std::string out;
        for (std::size_t i = 0; i < t.count; ++i) out += t.rows[i].kind == RetiredRowKind::kRoot ? 'R' : 'I';
        return out;
    };
    EXPECT_EQ("IRIRIRIIR", kinds(RetiredRSATable()));
    EXPECT_EQ("IIRIRIIR", kinds(RetiredSM2Table()));
}

TEST_F(ChainDeleteTest, NothingToRemoveStillSucceeds) {
    EXPECT_EQ(S_OK, DeleteRSADiscardCert());
    EXPECT_EQ(S_OK, DeleteSM2DiscardCert());
    const RetiredCertificateRow& root = RetiredRSATable().rows[1];
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              DeleteTrustedRootCert(root.first, root.second, root.third, root.first));
    const RetiredCertificateRow& ca = RetiredRSATable().rows[2];
    EXPECT_EQ(S_OK, DeleteIntermediateCert(ca.first, ca.second, ca.third));
}

TEST_F(ChainDeleteTest, BadSerialAndLocationAreRefused) {
    EXPECT_EQ(E_INVALIDARG, DeleteIntermediateCert(W("O=x"), W("12G4"), W("O=y")));
    EXPECT_EQ(E_INVALIDARG, DeleteTrustedRootCert(W("O=x"), W("00"), W("zz"), W("O=x")));
    CERTIFICATE_FILTER filter{};
    EXPECT_EQ(E_INVALIDARG, DeleteCertificateFromStore(0x40000, &filter));
}

TEST_F(ChainDeleteTest, InstallRemovesRetiredKeepsOthersAndReimportsCurrent) {
    for (const char* name : kRetiredCAs) {
        PlantInStore(Retired(name), kMachine);
        PlantInStore(Retired(name), kUser);
    }
    for (const char* name : kRetiredRoots) {
        PlantInStore(Retired(name), kMachine);
        PlantTrustedRoot(Retired(name));
    }
    // Same names as a retired CA, another serial; a retired root in the user's CA and root
    // stores; a CA that is both retired and current.
    const Bytes decoy = Retired("sm2-ca-a1-decoy");
    PlantInStore(decoy, kMachine);
    const Bytes userRoot = Retired("rsa-root-b");
    PlantInStore(userRoot, kUser);
    PlantInStore(userRoot, kUser, W("ROOT"));
    // Sample Operational CA 1-1, taken from the operational bundle, in both CA stores: the removal
    // takes it from both, the import puts it back into the machine's.
    const std::string currentRetired = "E6BE94E0EBDA9A6D3A69F8ED8F9FC3343D3F0C13";
    const Bytes current = BundleCertificate(ReadFile(DeploymentFile("chain-operational.xml")), currentRetired);
    ASSERT_FALSE(current.empty());
    PlantInStore(current, kMachine);
    PlantInStore(current, kUser);

    InstallCertificateChains();

    const auto machineCA = CAStore(kMachine);
    const auto userCA = CAStore(kUser);
    for (const char* name : kRetiredCAs) {
        EXPECT_EQ(0u, machineCA.count(Sha1Hex(Retired(name)))) << name;
        EXPECT_EQ(0u, userCA.count(Sha1Hex(Retired(name)))) << name;
    }
    const auto roots = TrustedRoots();
    for (const char* name : kRetiredRoots) {
        EXPECT_EQ(0u, machineCA.count(Sha1Hex(Retired(name)))) << name;
        EXPECT_EQ(0u, roots.count(Sha1Hex(Retired(name)))) << name;
    }
    EXPECT_EQ(1u, machineCA.count(Sha1Hex(decoy)));
    EXPECT_EQ(1u, userCA.count(Sha1Hex(userRoot)));
    HCERTSTORE userRootStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0,
                                             kUser | CERT_STORE_READONLY_FLAG, W("ROOT"));
    ASSERT_NE(nullptr, userRootStore);
    PCCERT_CONTEXT kept = CertEnumCertificatesInStore(userRootStore, nullptr);
    EXPECT_NE(nullptr, kept);
    CertFreeCertificateContext(kept);
    CertCloseStore(userRootStore, 0);
    EXPECT_EQ(1u, machineCA.count(currentRetired));
    EXPECT_EQ(0u, userCA.count(currentRetired));
    EXPECT_EQ(6u, roots.size());
    // The decoy and the 12 current CAs.
    EXPECT_EQ(13u, machineCA.size());

    HCERTSTORE machineRoot = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0,
                                           kMachine | CERT_STORE_READONLY_FLAG, W("ROOT"));
    ASSERT_NE(nullptr, machineRoot);
    // ROOT's store is the trusted-root location: the retired root planted there is gone as well.
    std::size_t count = 0;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(machineRoot, nullptr); c;
         c = CertEnumCertificatesInStore(machineRoot, c))
        ++count;
    CertCloseStore(machineRoot, 0);
    EXPECT_EQ(6u, count);

    // A second run changes nothing.
    const auto blobs = TrustedRoots();
    InstallCertificateChains();
    EXPECT_EQ(blobs, TrustedRoots());
    EXPECT_EQ(machineCA, CAStore(kMachine));
}

// Certificates made here with a retired row's names and serial: every match goes, from both
// stores; another issuer with the same subject and serial stays.
TEST_F(ChainDeleteTest, EveryMatchOfARowGoesAndOnlyMatches) {
    const RetiredCertificateRow& row = RetiredRSATable().rows[6];  // CN=Retired RSA CA D1, serial 0030000007
    auto name = [](const char* cn) {
        return certtest::Name{{{"C", "CN", 0x1000}}, {{"O", "Sample Bank", 0x1000}}, {{"CN", cn, 0x1000}}};
    };
    certtest::CertSpec spec;
    spec.subject = name("Retired RSA CA D1");
    spec.issuer = name("Retired RSA Root D");
    spec.serial = {0x30, 0x00, 0x00, 0x07};
    const Bytes first = certtest::MakeCertificate(spec);
    spec.notBefore = "20210101000000Z";
    const Bytes second = certtest::MakeCertificate(spec);
    spec.issuer = name("Another Root");
    const Bytes otherIssuer = certtest::MakeCertificate(spec);
    for (const Bytes* cert : {&first, &second, &otherIssuer}) PlantInStore(*cert, kMachine);
    PlantInStore(first, kUser);
    PlantInStore(second, kUser);

    EXPECT_EQ(S_OK, DeleteIntermediateCert(row.first, row.second, row.third));
    EXPECT_EQ(std::set<std::string>{Sha1Hex(otherIssuer)}, CAStore(kMachine));
    EXPECT_TRUE(CAStore(kUser).empty());
}

// Without the rights to the machine hive every write is refused and no file changes. The child
// runs as an ordinary user against a hive it may read but not write.
TEST_F(ChainDeleteTest, WithoutRightsEveryWriteIsDeniedAndTheHivesStayAsTheyWere) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an ordinary user";
    PlantInStore(Retired("rsa-ca-b1"), kMachine);
    PlantTrustedRoot(Retired("rsa-root-b"));
    PlantInStore(Retired("rsa-ca-b1"), kUser);
    namespace fs = std::filesystem;
    fs::permissions(m_root.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    std::map<std::string, std::string> before;
    for (const auto& file : fs::directory_iterator(m_root.Path()))
        if (file.is_regular_file()) before[file.path().string()] = ReadFile(file.path().string());

    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
        int failures = 0;
        auto expect = [&failures](HRESULT hr) { failures += hr == E_ACCESSDENIED ? 0 : 1; };
        const RetiredCertificateRow& ca = RetiredRSATable().rows[2];
        const RetiredCertificateRow& root = RetiredRSATable().rows[3];
        expect(DeleteIntermediateCert(ca.first, ca.second, ca.third));
        expect(DeleteTrustedRootCert(root.first, root.second, root.third, root.first));
        expect(DeleteRegistryKey(root.second));
        expect(CoInitialize(nullptr) >= 0 ? ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_OPERATION) : 0);
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "calls that were not denied";
    for (const auto& [path, bytes] : before) EXPECT_EQ(bytes, ReadFile(path)) << path;
}

}  // namespace
}  // namespace chaintest
