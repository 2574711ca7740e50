// Fixtures of the signature encoder tests: a platform root with the shipped providers and the
// scripted provider double, signers in the "MY" store and in key containers, the Base64 result
// decoded, a small DER walker, and OpenSSL's verifiers run over every result.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "certs/unregistered_cert.h"
#include "pal/types.h"
#include "pal/wincrypt_cert.h"
#include "tests/certs/cert_fixture.h"

namespace signtest {

using Bytes = std::vector<BYTE>;

inline constexpr const WCHAR* kDoubleProvider = W("Scripted Double Provider");

Bytes ReadFile(const std::string& path);
std::string DataPath(const std::string& name);  // a file of tests/data/signing
Bytes Hex(const std::string& hex);
std::string HexOf(const Bytes& bytes);  // lower-case, two digits a byte

// The DER of a result: checks that the text is one line of padded standard Base64 and decodes it.
Bytes DecodeResult(BSTR text);
// A signing call's outcome: its status must be expected; a failure must hand out nothing; a
// success gives the decoded DER. Frees the text either way.
Bytes TakeResult(HRESULT hr, HRESULT expected, BSTR text);

// One element of a DER walk: tag, the whole encoding and the contents.
struct Element {
    BYTE tag = 0;
    Bytes encoded;
    Bytes contents;
};
// The elements directly inside contents; a test failure when they are not well-formed DER.
std::vector<Element> Children(const Bytes& contents);
Element Whole(const Bytes& der);
Bytes OidDer(const char* dotted);

// OpenSSL's verifiers of an RSA SignedData: the cms command (-content when detached) and
// PKCS7_verify in-process. Both must accept it; attached, the content must be the data.
void ExpectCmsVerifies(const Bytes& der, const Bytes& data, bool attached);
void ExpectPkcs7Verifies(const Bytes& der, const Bytes& data, bool attached);
// OpenSSL's SM2 verifier (SM3, identity 1234567812345678) of a DER SM2 signature over data.
void ExpectSm2Verifies(const Bytes& certificate, const Bytes& data, const Bytes& signatureDer);

// What the scripted double does (NPQ_DOUBLE_SCRIPT) for the life of the object.
class ScopedScript {
public:
    explicit ScopedScript(const std::string& script);
    ~ScopedScript();
};
int DoubleLiveContexts();
int DoubleLiveHashes();

class SigningTest : public ::testing::Test {
protected:
    void SetUp() override;
    // An RSA signer in "MY" whose key lives in a container of the given provider.
    certtest::CertPtr RsaSigner(const WCHAR* provider = nullptr, const std::string& container = "rsa-signer");
    // The fixed RSA key and certificate of tests/data/signing.
    certtest::CertPtr GoldenRsaSigner();
    // A key-container record of an SM2 certificate whose key lives in the given provider's
    // container (for the double, the certificate only).
    UNREGISTERED_CERT_CONTEXT* Sm2Signer(const WCHAR* provider = nullptr, const Bytes& certificate = {});
    void TearDown() override;

    std::optional<certtest::TempPlatformRoot> root_;
    Bytes rsaCertificate_;
    Bytes sm2Certificate_;
    std::vector<UNREGISTERED_CERT_CONTEXT*> records_;
};

}  // namespace signtest
