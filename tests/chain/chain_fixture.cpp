/*
 * Helpers for the chain tests that locate the deployment and retired-certificate files, turn PEM
 * and Base64 text into DER, and compute uppercase SHA-1 thumbprints through the platform's
 * certificate functions. CAStore reports certificates by thumbprint, TrustedRoots by the names of
 * the entries below the trusted-root location, and DocumentRoots by each document's EntryPoint
 * text, so the tests can compare their results directly. ChainTest::SetUp must run before any
 * helper touches the registry or the stores, because it initialises COM and creates the ROOT and
 * CA certificate keys; TearDown releases COM again.
 */
#include "tests/chain/chain_fixture.h"

#include <fstream>
#include <iterator>

#include "certs/encodings.h"
#include "pal/registry.h"
#include "pal/wincrypt_cert.h"

namespace chaintest {

// Both directories are fixed when the tests are built; the name is appended after a single slash.
std::string DeploymentFile(const std::string& name) { return std::string(NPQ_TEST_DEPLOYMENT_DIR) + "/" + name; }
std::string RetiredCertificateFile(const std::string& name) {
    return std::string(NPQ_TEST_RETIRED_DIR) + "/" + name;
}

// Reads the whole file in binary, so CR/LF pairs reach the caller unchanged; a file that cannot be
// opened is reported as a test failure and yields an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

static Bytes DecodeBase64(const std::string& text) {
    BYTE* data = nullptr;
    int size = 0;
    // Base64DecodeEx allocates the output buffer; its bytes are copied into a vector and the
    // buffer is released with delete[].
    EXPECT_EQ(S_OK, Base64DecodeEx(text.c_str(), static_cast<int>(text.size()), &data, &size));
    Bytes out(data, data + size);
    delete[] data;
    return out;
}

Bytes ReadPem(const std::string& path) {
    const std::string text = ReadFile(path);
    const auto begin = text.find("-----BEGIN CERTIFICATE-----");
    const auto end = text.find("-----END CERTIFICATE-----");
    EXPECT_NE(begin, std::string::npos);
    // 27 is the length of the BEGIN marker, so the decoded text runs from just after it up to the
    // END marker; only the first certificate in the file is read.
    return DecodeBase64(text.substr(begin + 27, end - begin - 27));
}

std::string Sha1Hex(const Bytes& der) {
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    EXPECT_NE(nullptr, cert);
    // A SHA-1 digest is always 20 bytes, so the hex result is always 40 characters.
    BYTE hash[20];
    DWORD size = sizeof hash;
    EXPECT_TRUE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size));
    CertFreeCertificateContext(cert);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Each byte becomes two uppercase digits, high nibble first: 0x3A gives "3A".
    for (BYTE b : hash) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

// Each UTF-16 unit is cut to one char, which keeps ASCII names such as hex thumbprints intact.
static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::map<std::string, Bytes> TrustedRoots() {
    std::map<std::string, Bytes> roots;
    HKEY key = nullptr;
    // An unopenable trusted-root key yields an empty map rather than a failure, which lets tests
    // expect no entries after a failed import.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrustedRootCertificatesPath, 0, KEY_READ, &key) != 0) return roots;
    pal::RegReadSubkeyValues(key, {W("Blob")}, [&roots](const std::u16string& name, const pal::RegSubkeyValue* v) {
        // A subkey without a Blob value still appears, mapped to an empty byte vector, so missing
        // blobs show up in comparisons.
        roots[Narrow(name)] = v[0].present ? Bytes(v[0].data, v[0].data + v[0].size) : Bytes();
        return true;
    });
    RegCloseKey(key);
    return roots;
}

std::set<std::string> CAStore(DWORD location) {
    std::set<std::string> out;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0,
                                     location | CERT_STORE_READONLY_FLAG, W("CA"));
    EXPECT_NE(nullptr, store);
    // Passing the previous context back to CertEnumCertificatesInStore releases it, so the loop
    // frees every context it receives.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c))
        out.insert(Sha1Hex(Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded)));
    CertCloseStore(store, 0);
    return out;
}

void PlantInStore(const Bytes& der, DWORD location, LPCWSTR storeName) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, location, storeName);
    ASSERT_NE(nullptr, store);
    // CERT_STORE_ADD_NEW fails if the certificate is already in the store, so planting the same
    // certificate twice shows up as a test failure.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(store, 0);
}

void PlantTrustedRoot(const Bytes& der) {
    pal::SerializedStoreEntry entry;
    // The entry carries one property, the certificate itself, the same form ChainDocument writes
    // for a root.
    entry.properties.push_back(pal::SerializedProperty{CERT_CERT_PROP_ID, 1, der});
    const Bytes blob = pal::SerializeStoreEntry(entry);
    const std::string thumb = Sha1Hex(der);
    const std::u16string name(thumb.begin(), thumb.end());
    EXPECT_EQ(S_OK, RegWriteBinaryValue(kTrustedRootCertificatesPath, name.c_str(), blob.data(),
                                        static_cast<DWORD>(blob.size())));
}

std::vector<std::pair<std::string, Bytes>> DocumentRoots(const std::string& xml) {
    std::vector<std::pair<std::string, Bytes>> out;
    auto between = [&xml](const std::string& open, const std::string& close, std::size_t& at) {
        const std::size_t from = xml.find(open, at);
        if (from == std::string::npos) return std::string();
        const std::size_t to = xml.find(close, from);
        at = to;
        return xml.substr(from + open.size(), to - from - open.size());
    };
    // Each pass finds the next EntryPoint, and the cursor moves to its closing tag so that the
    // following Content search starts inside the same Certificate.
    for (std::size_t at = 0; (at = xml.find("<EntryPoint>", at)) != std::string::npos;) {
        const std::string entry = between("<EntryPoint>", "</EntryPoint>", at);
        out.emplace_back(entry, DecodeBase64(between("<Content>", "</Content>", at)));
    }
    return out;
}

// The platform root must exist before the fixture creates the ROOT and CA certificate keys under
// HKEY_LOCAL_MACHINE inside it; any failure stops the test before its body runs.
void ChainTest::SetUp() {
    ASSERT_FALSE(m_root.Path().empty());
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    for (LPCWSTR path : {W("SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates"),
                         W("SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates")}) {
        HKEY key = nullptr;
        ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        RegCloseKey(key);
    }
}

// Balances the CoInitialize in SetUp; a test that uninitialises COM itself must initialise it
// again before returning.
void ChainTest::TearDown() { CoUninitialize(); }

}  // namespace chaintest
