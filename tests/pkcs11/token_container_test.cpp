// Containers of the token provider on real SoftHSM tokens: the walk, the names, and everything
// that selecting a certificate reads, all without a PIN.
#include <openssl/x509.h>

#include <cstring>
#include <set>

#include "providers/pkcs11/token_walk.h"
#include "providers/provider_interface.h"
#include "tests/pkcs11/token_fixture.h"

namespace tokentest {
namespace {

class TokenContainerTest : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        certA_ = MakeCertificate(TestKey(0), "Token Signer A");
        certB_ = MakeCertificate(TestKey(2), "Token Signer B");
        npqtest::TokenSpec a;
        a.label = "Walk A";
        a.objects = {{{0x01}, TestKey(0), certA_},
                     {{0x02}, TestKey(1), {}},                                       // a key without certificate
                     {{0x03}, nullptr, MakeCertificate(TestKey(1), "No Key Here")}};  // a certificate without key
        npqtest::TokenSpec b;
        b.label = "Walk B";
        b.objects = {{{0x0a, 0x0b}, TestKey(2), certB_}};
        MakeToken(a);
        MakeToken(b);
        labelA_ = a.label;
        labelB_ = b.label;
        // Whatever the tests below do, nobody may be asked for a PIN.
        InstallHost(&script_);
    }
    void TearDown() override {
        EXPECT_TRUE(script_.flags.empty()) << "a PIN was asked for";
        TokenTest::TearDown();
    }
    Bytes certA_;
    Bytes certB_;
    std::string labelA_;
    std::string labelB_;
    PinScript script_;
};

TEST_F(TokenContainerTest, WalkNamesOneContainerPerKeyWithCertificate) {
    const std::vector<std::string> names = ContainersOf({labelA_, labelB_});
    // In slot order, which SoftHSM derives from the random serials: compared as a set.
    std::set<std::pair<std::string, Bytes>> found;
    for (const std::string& name : names) found.emplace(PartsOf(name).label, PartsOf(name).id);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(found, (std::set<std::pair<std::string, Bytes>>{{labelA_, {0x01}}, {labelB_, {0x0a, 0x0b}}}));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.rfind("pkcs11:", 0), 0u);
        for (const char* field : {"manufacturer=", "model=", "serial=", "token=", "id="})
            EXPECT_NE(name.find(field), std::string::npos) << field;
        EXPECT_EQ(name.find("slot"), std::string::npos);  // slot numbers change between processes
    }
    // A second walk from the start gives the same names.
    EXPECT_EQ(ContainersOf({labelA_, labelB_}), names);
}

TEST_F(TokenContainerTest, CertificateAndPublicKeyWithoutPin) {
    const std::string container = ContainerOf(labelA_, {0x01});
    ASSERT_FALSE(container.empty());
    HCRYPTPROV prov = 0;
    ASSERT_EQ(Acquire(container, 0, &prov), 0u);

    DWORD type = 0;
    DWORD size = sizeof(type);
    ASSERT_TRUE(CryptGetProvParam(prov, PP_IMPTYPE, reinterpret_cast<BYTE*>(&type), &size, 0));
    EXPECT_EQ(type, CRYPT_IMPL_SOFTWARE | CRYPT_IMPL_REMOVABLE);  // SoftHSM with removable slots

    HCRYPTKEY key = 0;
    SetLastError(kPoison);
    EXPECT_FALSE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_NO_KEY));
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key)) << std::hex << GetLastError();

    size = 0;
    ASSERT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0));
    Bytes cert(size);
    ASSERT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, cert.data(), &size, 0));
    EXPECT_EQ(cert, certA_);

    size = 0;
    ASSERT_TRUE(CryptExportKey(key, 0, NPQ_SPKI_PUBLICKEYBLOB_TYPE, 0, nullptr, &size)) << std::hex << GetLastError();
    Bytes blob(size);
    ASSERT_TRUE(CryptExportKey(key, 0, NPQ_SPKI_PUBLICKEYBLOB_TYPE, 0, blob.data(), &size));
    unsigned char* spki = nullptr;
    const int spkiSize = i2d_PUBKEY(TestKey(0), &spki);
    ASSERT_EQ(size, sizeof(NPQ_KEY_BLOB_HEADER) + static_cast<DWORD>(spkiSize));
    EXPECT_EQ(std::memcmp(blob.data() + sizeof(NPQ_KEY_BLOB_HEADER), spki, static_cast<std::size_t>(spkiSize)), 0);
    OPENSSL_free(spki);

    // The token's keys are its own: nothing is stored through the provider.
    SetLastError(kPoison);
    EXPECT_FALSE(CryptSetKeyParam(key, KP_CERTIFICATE, cert.data(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_PERM));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
}

// A renewed certificate kept on the token beside the one it replaces, under the key's one CKA_ID:
// the walk (which token sync copies from) and a context of the container both show the one valid
// now, whichever of them the token finds first.
TEST_F(TokenContainerTest, RenewedCertificateUnderOneIdIsTheOneShown) {
    EVP_PKEY* key = TestKey(3);
    const Bytes expired = MakeCertificate(key, "Signer 2025", -400, -35);
    const Bytes current = MakeCertificate(key, "Signer 2026", -30, 335);
    const Bytes notYet = MakeCertificate(key, "Signer 2027", 10, 375);
    struct Case {
        const char* label;
        Bytes withKey;
        Bytes beside;
    } cases[] = {
        {"expired one first", expired, current},
        {"current one first", current, expired},
        {"a later one not valid yet", notYet, current},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        npqtest::TokenSpec spec;
        spec.label = "Renewed";
        spec.objects = {{{0x07}, key, c.withKey}, {{0x07}, nullptr, c.beside}};
        MakeToken(spec);
        const std::string container = ContainerOf(spec.label, {0x07});
        ASSERT_FALSE(container.empty());

        std::vector<npq::pkcs11::TokenView> tokens;
        ASSERT_EQ(npq::pkcs11::WalkTokens(&tokens), 0u);
        int listed = 0;
        for (const auto& token : tokens) {
            for (const auto& walked : token.containers) {
                if (walked.uri != container) continue;
                ++listed;
                EXPECT_EQ(walked.certificate, current);
            }
        }
        EXPECT_EQ(listed, 1);

        HCRYPTPROV prov = 0;
        ASSERT_EQ(Acquire(container, 0, &prov), 0u);
        HCRYPTKEY userKey = 0;
        ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &userKey));
        DWORD size = 0;
        ASSERT_TRUE(CryptGetKeyParam(userKey, KP_CERTIFICATE, nullptr, &size, 0));
        Bytes shown(size);
        ASSERT_TRUE(CryptGetKeyParam(userKey, KP_CERTIFICATE, shown.data(), &size, 0));
        EXPECT_EQ(shown, current);
        CryptDestroyKey(userKey);
        CryptReleaseContext(prov, 0);
    }
}

TEST_F(TokenContainerTest, NamesThatOpenNoContainer) {
    const std::string good = ContainerOf(labelA_, {0x01});
    ASSERT_FALSE(good.empty());
    std::string otherSerial = good;
    const std::size_t serial = otherSerial.find("serial=") + 7;
    otherSerial[serial] = otherSerial[serial] == '0' ? '1' : '0';
    struct Case {
        const char* label;
        std::string container;
        DWORD flags;
        DWORD status;
    } cases[] = {
        {"key without certificate", good.substr(0, good.find("id=")) + "id=%02", 0, static_cast<DWORD>(NTE_BAD_KEYSET)},
        {"certificate without key", good.substr(0, good.find("id=")) + "id=%03", 0, static_cast<DWORD>(NTE_BAD_KEYSET)},
        {"no such token", otherSerial, 0, 0x8010000C},
        {"no URI", labelA_, 0, static_cast<DWORD>(NTE_BAD_KEYSET)},
        {"new container", good, CRYPT_NEWKEYSET, static_cast<DWORD>(NTE_PERM)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HCRYPTPROV prov = 0;
        EXPECT_EQ(Acquire(c.container, c.flags, &prov), c.status);
        EXPECT_EQ(prov, 0u);
    }
}

}  // namespace
}  // namespace tokentest
