// npq-cert token sync run as a process: the RSA certificates of the tokens go into the user's MY
// linked to their token containers, SM2 ones stay on their tokens, and a second run changes nothing.
#include <stdio.h>

#include <map>
#include <set>

#include "tests/pkcs11/token_doubles_fixture.h"

namespace tokentest {
namespace {

// Runs npq-cert token sync; its exit status and standard output.
int RunSync(std::string* output) {
    FILE* pipe = popen(NPQ_TEST_NPQ_CERT " token sync 2>&1", "r");
    if (!pipe) return -1;
    char buffer[4096];
    output->clear();
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Linked {
    std::string provider;
    std::string container;
    DWORD type = 0;
    DWORD keySpec = 0;
};

std::string Narrow(const WCHAR* text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(static_cast<char>(*text));  // URIs and names are ASCII
    return out;
}

// The certificates of the user's MY by their encoding, each with its key-provider property.
std::map<Bytes, Linked> PersonalStore() {
    std::map<Bytes, Linked> found;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, W("MY"));
    EXPECT_NE(store, nullptr);
    if (!store) return found;
    for (PCCERT_CONTEXT cert = nullptr; (cert = CertEnumCertificatesInStore(store, cert)) != nullptr;) {
        Linked& linked = found[Bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded)];
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
        std::vector<BYTE> buffer(size);
        if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) continue;
        const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
        linked = {Narrow(info->pwszProvName), Narrow(info->pwszContainerName), info->dwProvType, info->dwKeySpec};
    }
    CertCloseStore(store, 0);
    return found;
}

TEST_F(TokenDoublesTest, TokenSyncLinksRsaCertificatesToTheirContainers) {
    const std::string first = OneKeyToken("Synced");
    const Bytes firstCert = cert_;
    const std::string second = OneKeyToken("Synced too");
    const Bytes secondCert = cert_;
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_FALSE(Sm2Container().empty());  // on the SM2 double, listed but not copied

    std::string output;
    ASSERT_EQ(RunSync(&output), 0) << output;
    std::map<Bytes, Linked> store = PersonalStore();
    for (const auto& [cert, container] : {std::pair{firstCert, first}, std::pair{secondCert, second}}) {
        SCOPED_TRACE(container);
        ASSERT_EQ(store.count(cert), 1u);
        const Linked& linked = store[cert];
        EXPECT_EQ(linked.provider, "npQuarvex Token Provider");
        EXPECT_EQ(linked.type, static_cast<DWORD>(PROV_RSA_FULL));
        EXPECT_EQ(linked.container, container);
        EXPECT_EQ(linked.keySpec, static_cast<DWORD>(AT_SIGNATURE));
        EXPECT_NE(output.find("container=" + container + "\tkeyspec=signature\n"), std::string::npos) << output;
    }
    std::ifstream in(kSm2Certificate, std::ios::binary);
    const Bytes sm2((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(store.count(sm2), 0u);
    EXPECT_EQ(output.find(Sm2Container()), std::string::npos) << output;

    // Again: the same certificates with the same links, none twice.
    ASSERT_EQ(RunSync(&output), 0) << output;
    const std::map<Bytes, Linked> again = PersonalStore();
    ASSERT_EQ(again.size(), store.size());
    for (const auto& [cert, linked] : store) {
        ASSERT_EQ(again.count(cert), 1u);
        EXPECT_EQ(again.at(cert).container, linked.container);
    }

    // The link leads to the key: the certificate's private key is the token's.
    const Bytes& cert = firstCert;
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING, cert.data(), static_cast<DWORD>(cert.size()));
    ASSERT_NE(context, nullptr);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    EXPECT_TRUE(CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, &keySpec,
                                                  &callerFrees))
        << std::hex << GetLastError();
    EXPECT_EQ(keySpec, static_cast<DWORD>(AT_SIGNATURE));
    if (prov && callerFrees) CryptReleaseContext(prov, 0);
    CertFreeCertificateContext(context);
}

// A copy of a token's certificate that the user linked to a key of another provider stays linked
// to that key, and sync says so; one linked to the token provider, or to nothing, is linked anew.
TEST_F(TokenDoublesTest, TokenSyncLeavesCopiesLinkedToAnotherProvider) {
    const std::string users = OneKeyToken("Sync User Copy");
    const Bytes usersCert = cert_;
    const std::string unlinked = OneKeyToken("Sync Unlinked Copy");
    const Bytes unlinkedCert = cert_;
    ASSERT_FALSE(users.empty());
    ASSERT_FALSE(unlinked.empty());
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, W("MY"));
    ASSERT_NE(store, nullptr);
    for (const Bytes* cert : {&usersCert, &unlinkedCert}) {
        PCCERT_CONTEXT added = nullptr;
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, cert->data(),
                                                     static_cast<DWORD>(cert->size()), CERT_STORE_ADD_NEW, &added));
        if (cert == &usersCert) {
            std::u16string container = u"user's own key";
            std::u16string provider = pal::kRsaSoftProviderName;
            CRYPT_KEY_PROV_INFO info{};
            info.pwszContainerName = container.data();
            info.pwszProvName = provider.data();
            info.dwProvType = PROV_RSA_FULL;
            info.dwKeySpec = AT_KEYEXCHANGE;
            EXPECT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        }
        CertFreeCertificateContext(added);
    }
    CertCloseStore(store, 0);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::string output;
        ASSERT_EQ(RunSync(&output), 0) << output;
        EXPECT_NE(output.find("kept "), std::string::npos) << output;
        EXPECT_NE(output.find("container=" + users + "\tthe copy in MY is linked to provider=" +
                              Narrow(pal::kRsaSoftProviderName) + " container=user's own key; not replaced\n"),
                  std::string::npos)
            << output;
        std::map<Bytes, Linked> now = PersonalStore();
        ASSERT_EQ(now.count(usersCert), 1u);
        EXPECT_EQ(now[usersCert].provider, Narrow(pal::kRsaSoftProviderName));
        EXPECT_EQ(now[usersCert].container, "user's own key");
        EXPECT_EQ(now[usersCert].keySpec, static_cast<DWORD>(AT_KEYEXCHANGE));
        ASSERT_EQ(now.count(unlinkedCert), 1u);
        EXPECT_EQ(now[unlinkedCert].provider, "npQuarvex Token Provider");
        EXPECT_EQ(now[unlinkedCert].container, unlinked);
    }
}

}  // namespace
}  // namespace tokentest
