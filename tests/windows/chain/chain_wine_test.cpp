// Trust-chain maintenance on the system's own registry and stores, under Wine: the import of the
// module's two chain documents, the removal of retired certificates by the compiled tables, and
// NP_Install of the module loaded by path. Each test runs in a fresh prefix.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chain/chain.h"

namespace {

using Bytes = std::vector<BYTE>;
constexpr DWORD kMachine = CERT_SYSTEM_STORE_LOCAL_MACHINE;
constexpr DWORD kUser = CERT_SYSTEM_STORE_CURRENT_USER;
constexpr int kInstallOrdinal = 5;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Base64 (flags CRYPT_STRING_BASE64) or PEM (CRYPT_STRING_BASE64HEADER) by the system's decoder.
Bytes Decode(const std::string& text, DWORD flags) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), flags, nullptr, &size, nullptr, nullptr))
        return {};
    Bytes out(size);
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), flags, out.data(), &size, nullptr, nullptr))
        return {};
    out.resize(size);
    return out;
}

Bytes Retired(const std::string& name) {
    const Bytes der = Decode(ReadFile(std::string(NPQ_TEST_RETIRED_DIR) + "/" + name + ".pem"), CRYPT_STRING_BASE64HEADER);
    EXPECT_FALSE(der.empty()) << name;
    return der;
}

std::string Document(const char* name) { return ReadFile(std::string(NPQ_TEST_DEPLOYMENT_DIR) + "/" + name); }

std::string Thumbprint(const BYTE* der, DWORD size) {
    BYTE hash[20];
    DWORD hashSize = sizeof hash;
    EXPECT_TRUE(CryptHashCertificate(0, CALG_SHA1, 0, der, size, hash, &hashSize));
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (BYTE b : hash) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}
std::string Thumbprint(const Bytes& der) { return Thumbprint(der.data(), static_cast<DWORD>(der.size())); }

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring TrustedRootKey(const std::string& thumbprint) {
    return std::wstring(kTrustedRootCertificatesPath) + L"\\" + Wide(thumbprint);
}

// The "Blob" of the trusted-root entry of that thumbprint; empty when there is no entry.
Bytes TrustedRootBlob(const std::string& thumbprint) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TrustedRootKey(thumbprint).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    DWORD size = 0;
    Bytes blob;
    if (RegQueryValueExW(key, L"Blob", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        blob.resize(size);
        if (RegQueryValueExW(key, L"Blob", nullptr, nullptr, blob.data(), &size) != ERROR_SUCCESS) blob.clear();
    }
    RegCloseKey(key);
    return blob;
}

// The location's own certificates: a user's system store would also show the machine's.
std::set<std::string> Store(DWORD location, LPCWSTR name = L"CA") {
    std::set<std::string> out;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, X509_ASN_ENCODING, 0, location | CERT_STORE_READONLY_FLAG, name);
    EXPECT_NE(nullptr, store) << GetLastError();
    if (!store) return out;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c))
        out.insert(Thumbprint(c->pbCertEncoded, c->cbCertEncoded));
    CertCloseStore(store, 0);
    return out;
}

void PlantInStore(const Bytes& der, DWORD location) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, X509_ASN_ENCODING, 0, location, L"CA");
    ASSERT_NE(nullptr, store) << GetLastError();
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_NEW, nullptr))
        << GetLastError();
    // The last reference going is what writes a system store.
    CertCloseStore(store, 0);
}

// A trusted-root entry as the system writes one: the certificate serialized as a store element.
void PlantTrustedRoot(const Bytes& der) {
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(nullptr, cert);
    DWORD size = 0;
    ASSERT_TRUE(CertSerializeCertificateStoreElement(cert, 0, nullptr, &size));
    Bytes blob(size);
    ASSERT_TRUE(CertSerializeCertificateStoreElement(cert, 0, blob.data(), &size));
    CertFreeCertificateContext(cert);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, TrustedRootKey(Thumbprint(der)).c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Blob", 0, REG_BINARY, blob.data(), size));
    RegCloseKey(key);
}

// (EntryPoint, decoded Content) of each root of the two documents, read by plain text search so
// that the check does not share the import's parser.
std::map<std::string, Bytes> DocumentRoots() {
    std::map<std::string, Bytes> out;
    for (const char* file : {"chain-operational.xml", "chain-test.xml"}) {
        const std::string xml = Document(file);
        auto between = [&xml](const std::string& open, const std::string& close, std::size_t& at) {
            const std::size_t from = xml.find(open, at);
            if (from == std::string::npos) return std::string();
            at = xml.find(close, from);
            return xml.substr(from + open.size(), at - from - open.size());
        };
        for (std::size_t at = 0; (at = xml.find("<EntryPoint>", at)) != std::string::npos;) {
            const std::string entry = between("<EntryPoint>", "</EntryPoint>", at);
            out[entry] = Decode(between("<Content>", "</Content>", at), CRYPT_STRING_BASE64);
        }
    }
    return out;
}

// Thumbprint -> DER of the CA certificates in the documents' bundles, opened by the system's
// own PKCS #7 reader; self-signed roots left out.
std::map<std::string, Bytes> BundleCAs() {
    std::map<std::string, Bytes> out;
    for (const char* file : {"chain-operational.xml", "chain-test.xml"}) {
        const std::string xml = Document(file);
        const auto from = xml.find("<P7bContent>") + 12, to = xml.find("</P7bContent>");
        const Bytes bundle = Decode(xml.substr(from, to - from), CRYPT_STRING_BASE64);
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(bundle.size()), const_cast<BYTE*>(bundle.data())};
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, &blob);
        EXPECT_NE(nullptr, store) << file;
        if (!store) continue;
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c))
            if (!CertCompareCertificateName(X509_ASN_ENCODING, &c->pCertInfo->Subject, &c->pCertInfo->Issuer))
                out[Thumbprint(c->pbCertEncoded, c->cbCertEncoded)] = Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
        CertCloseStore(store, 0);
    }
    return out;
}

// What the import must leave: every document root as a trusted-root entry holding the
// document's Blob byte for byte, and the bundles' twelve CA certificates in the machine's "CA"
// with nothing else added there.
void ExpectDocumentsImported(const std::set<std::string>& machineBefore) {
    const auto roots = DocumentRoots();
    ASSERT_EQ(6u, roots.size());
    for (const auto& [entry, blob] : roots) {
        EXPECT_FALSE(blob.empty()) << entry;
        EXPECT_EQ(blob, TrustedRootBlob(entry)) << entry;
    }
    const auto cas = BundleCAs();
    EXPECT_EQ(12u, cas.size());
    const auto machineCA = Store(kMachine);
    for (const auto& [thumbprint, der] : cas) EXPECT_EQ(1u, machineCA.count(thumbprint)) << thumbprint;
    for (const auto& thumbprint : machineCA)
        EXPECT_TRUE(machineBefore.count(thumbprint) || cas.count(thumbprint)) << "unexpected " << thumbprint;
}

class WineChain : public ::testing::Test {
protected:
    // An installed Windows has both keys; a fresh Wine prefix makes them only when a program
    // first opens the store.
    void SetUp() override {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        for (LPCWSTR path : {kTrustedRootCertificatesPath, L"SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates"}) {
            HKEY key = nullptr;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
            RegCloseKey(key);
        }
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
