// Test fixtures of the certificate services: a temporary platform root, certificates and keys
// made by the openssl command, and provider containers and "MY" entries made through the pal API.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pal/types.h"
#include "pal/wincrypt_cert.h"
#include "pal/wincrypt_prov.h"
#include "tests/support/platform_root.h"

namespace certtest {

// A fresh NPQ_PLATFORM_ROOT in /dev/shm for the lifetime of the object, with the shipped
// providers registered in its machine hive.
class TempPlatformRoot : public npqtest::TemporaryPlatformRoot {
public:
    TempPlatformRoot();
};

enum class KeyType { Rsa, Sm2 };

// One private key made by openssl genpkey; keys are made once per process and reused.
struct TestKey {
    KeyType type;
    std::string pemPath;
    std::vector<BYTE> pkcs8;  // PrivateKeyInfo DER
};
// index picks one of several distinct keys of a type.
const TestKey& GetTestKey(KeyType type, int index = 0);

struct CertSpec {
    KeyType keyType = KeyType::Rsa;
    int keyIndex = 0;
    // openssl -subj form, UTF-8; "+" joins a multi-valued RDN, "\+" and "\," are literal.
    std::string subject = "/C=CN/O=Bank/CN=Alice";
    std::string serial = "0x01AB";  // -set_serial
    // Lines of the extension section; the default is digitalSignature with a key identifier.
    std::string extensions = "keyUsage = digitalSignature\nsubjectKeyIdentifier = hash\n";
    int days = 365;
    bool expired = false;  // valid only in the year 2000
    // Validity bounds as the ca command takes them (YYYYMMDDHHMMSSZ); either one set makes the
    // validity 2000-01-01 to 2001-01-01 apart from the bound given.
    std::string notBefore;
    std::string notAfter;
    // The issuer certificate's spec (signed with its key, issuer name from its subject); null: self-signed.
    const CertSpec* issuer = nullptr;
};

// Extension sections used by the tests.
inline const char* kNoExtensions = "subjectKeyIdentifier = none\n";
inline const char* kKeyEnciphermentOnly = "keyUsage = keyEncipherment\nsubjectKeyIdentifier = none\n";
inline const char* kSignAndNonRepudiation = "keyUsage = digitalSignature, nonRepudiation\nsubjectKeyIdentifier = hash\n";

// The DER certificate that openssl makes from a CertSpec.
std::vector<BYTE> MakeCertificate(const CertSpec& spec);

struct CertContextDeleter {
    void operator()(PCCERT_CONTEXT p) const { CertFreeCertificateContext(p); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertContextDeleter>;

// A context made from bytes (no store, no key property).
CertPtr ContextFromDer(const std::vector<BYTE>& der);

// Adds the certificate to the current user's "MY" store; with a container, also its key-provider
// property (provider, container, key spec). Returns the store's context.
CertPtr AddToMyStore(const std::vector<BYTE>& der, const WCHAR* provider = nullptr,
                     const WCHAR* container = nullptr, DWORD keySpec = AT_KEYEXCHANGE);

// Creates a container (if new) of a provider, imports the key under keySpec and, when der is not
// empty, stores the certificate with that key (KP_CERTIFICATE).
void PutKeyInContainer(const WCHAR* provider, const std::u16string& container, DWORD keySpec, const TestKey& key,
                       const std::vector<BYTE>& der);
// Deletes a container of a provider.
void DeleteContainer(const WCHAR* provider, const std::u16string& container);

// The serial number of a certificate as the certificate record holds it (least significant first).
std::vector<BYTE> SerialOf(PCCERT_CONTEXT certificate);

std::u16string ToU16(const std::string& utf8);
std::string ToU8(const std::u16string& utf16);

}  // namespace certtest
