// Certificates made by the tests with the OpenSSL library: keys are generated once per test
// binary and every certificate is signed for real.
#pragma once
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "pal/wincrypt_cert.h"
#include "tests/support/platform_root.h"

namespace certtest {

using Bytes = std::vector<BYTE>;

enum class KeyKind { kRsa1024, kRsa2048, kEc, kSm2 };

// One attribute of a name. type: an MBSTRING_* to let OpenSSL pick the string type, or a
// V_ASN1_* string type to store value's bytes as they are.
struct Attr {
    std::string field;  // short name or dotted OID
    std::string value;
    int type;
};
using Rdn = std::vector<Attr>;
using Name = std::vector<Rdn>;

struct Extension {
    std::string name;   // an OpenSSL extension name ("keyUsage", "subjectKeyIdentifier", ...)
    std::string value;  // its configuration text ("critical,digitalSignature")
};

struct CertSpec {
    KeyKind key = KeyKind::kRsa1024;
    Name subject = {{{"CN", "Test", 0x1000 /* MBSTRING_UTF8 */}}};
    Name issuer;            // empty: the subject (self-issued)
    Bytes serial = {0x01};  // big-endian INTEGER contents, taken as they are
    std::string notBefore = "20200101000000Z";
    std::string notAfter = "20400101000000Z";
    int timeType = 0;  // 0: the times as OpenSSL normalises them; V_ASN1_UTCTIME or
                       // V_ASN1_GENERALIZEDTIME: both texts stored as they are, in that type
    std::vector<Extension> extensions;
    bool v1 = false;
};

// The key of that kind, generated on first use and kept for the life of the process.
EVP_PKEY* Key(KeyKind kind);
// The DER certificate; aborts the test binary when OpenSSL refuses the CertSpec.
Bytes MakeCertificate(const CertSpec& spec);
// The DER encoding of a Name as OpenSSL writes it.
Bytes EncodeName(const Name& name);
// A simple certificate with that common name (distinct names give distinct certificates).
Bytes SimpleCertificate(const std::string& commonName);
// A DER PKCS #7 SignedData holding the certificates and no signers.
Bytes MakeBundle(const std::vector<Bytes>& certificates);

std::u16string U16(const std::string& utf8);
std::string Utf8(const std::u16string& text);

using TempPlatformRoot = npqtest::TemporaryPlatformRoot;

}  // namespace certtest
