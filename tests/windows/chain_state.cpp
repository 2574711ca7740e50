/*
 * Test helpers that read the deployment documents and the retired certificates from disk, and that
 * read or seed the certificate state kept in the registry. Every certificate is identified by its
 * uppercase SHA-1 thumbprint, and that thumbprint also names its trusted-root registry key. So
 * Store, TrustedRootBlob, DocumentRoots and BundleCAs all yield keys that can be compared. The
 * Plant helpers and CreateStoreKeys set up state before the code under test runs.
 * ExpectDocumentsImported then checks the result against what the two documents hold.
 */
#include "tests/windows/chain_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "chain/chain.h"

namespace chain_state {

// A file that will not open fails a non-fatal expectation and reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Calls once for the size and once for the data. Returns empty when either call fails.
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

// Decodes a PEM file, header included, to DER; an empty result fails the test without stopping it.
Bytes Retired(const std::string& name) {
    const Bytes der = Decode(ReadFile(std::string(NPQ_TEST_RETIRED_DIR) + "/" + name + ".pem"), CRYPT_STRING_BASE64HEADER);
    EXPECT_FALSE(der.empty()) << name;
    return der;
}

namespace {

std::string Document(const char* name) { return ReadFile(std::string(NPQ_TEST_DEPLOYMENT_DIR) + "/" + name); }

// The registry key of a trusted-root entry: the trusted-root path, a backslash, then the
// thumbprint.
std::wstring TrustedRootKey(const std::string& thumbprint) {
    return std::wstring(kTrustedRootCertificatesPath) + L"\\" + std::wstring(thumbprint.begin(), thumbprint.end());
}

}  // namespace

// The SHA-1 of the whole DER as 40 uppercase hex digits, with the high nibble first: byte 0xE6
// gives "E6".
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

// Empty when the key or its Blob value is missing, or when the second read fails.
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

// Writes the certificate as a serialized store element under the Blob value of the key named by
// its thumbprint. This is what TrustedRootBlob reads back.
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

// Read-only. It yields the set of thumbprints, so duplicate certificates collapse, and an empty
// set if the store will not open.
std::set<std::string> Store(DWORD location, LPCWSTR name) {
    std::set<std::string> out;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, X509_ASN_ENCODING, 0, location | CERT_STORE_READONLY_FLAG, name);
    EXPECT_NE(nullptr, store) << GetLastError();
    if (!store) return out;
    // Passing the previous context frees it, so nothing is left open after the loop.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c))
        out.insert(Thumbprint(c->pbCertEncoded, c->cbCertEncoded));
    CertCloseStore(store, 0);
    return out;
}

void PlantInStore(const Bytes& der, DWORD location, LPCWSTR name) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, X509_ASN_ENCODING, 0, location, name);
    ASSERT_NE(nullptr, store) << GetLastError();
    // CERT_STORE_ADD_NEW makes a certificate that is already present a failed expectation.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_NEW, nullptr))
        << GetLastError();
    // The last reference going is what writes a system store.
    CertCloseStore(store, 0);
}

void CreateStoreKeys() {
    // Creates the trusted-root key and the machine's "CA" key so that both exist before anything
    // reads or writes them.
    for (LPCWSTR path : {kTrustedRootCertificatesPath, L"SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates"}) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        RegCloseKey(key);
    }
}

std::map<std::string, Bytes> DocumentRoots() {
    std::map<std::string, Bytes> out;
    for (const char* file : {"chain-operational.xml", "chain-test.xml"}) {
        const std::string xml = Document(file);
        // Returns the text between open and the following close, and moves at to close, so the
        // next search starts past this element.
        auto between = [&xml](const std::string& open, const std::string& close, std::size_t& at) {
            const std::size_t from = xml.find(open, at);
            if (from == std::string::npos) return std::string();
            at = xml.find(close, from);
            return xml.substr(from + open.size(), at - from - open.size());
        };
        // Pairs each EntryPoint with the first Content after it. A repeated entry overwrites the
        // earlier one.
        for (std::size_t at = 0; (at = xml.find("<EntryPoint>", at)) != std::string::npos;) {
            const std::string entry = between("<EntryPoint>", "</EntryPoint>", at);
            out[entry] = Decode(between("<Content>", "</Content>", at), CRYPT_STRING_BASE64);
        }
    }
    return out;
}

std::map<std::string, Bytes> BundleCAs() {
    std::map<std::string, Bytes> out;
    for (const char* file : {"chain-operational.xml", "chain-test.xml"}) {
        const std::string xml = Document(file);
        // 12 is the length of "<P7bContent>".
        const auto from = xml.find("<P7bContent>") + 12, to = xml.find("</P7bContent>");
        const Bytes bundle = Decode(xml.substr(from, to - from), CRYPT_STRING_BASE64);
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(bundle.size()), const_cast<BYTE*>(bundle.data())};
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, &blob);
        EXPECT_NE(nullptr, store) << file;
        if (!store) continue;
        // Keeps only certificates whose subject differs from their issuer, keyed by thumbprint.
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c))
            if (!CertCompareCertificateName(X509_ASN_ENCODING, &c->pCertInfo->Subject, &c->pCertInfo->Issuer))
                out[Thumbprint(c->pbCertEncoded, c->cbCertEncoded)] = Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
        CertCloseStore(store, 0);
    }
    return out;
}

// Both documents must hold 6 roots and 12 CAs. Every root must be stored under its entry with the
// same blob, and every CA must be in the machine's "CA" store. Nothing may appear there beyond
// machineBefore and those CAs.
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

}  // namespace chain_state
