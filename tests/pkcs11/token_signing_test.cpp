// Signatures of the token provider on real SoftHSM tokens, checked by OpenSSL against the
// certificate, and the PIN asked through the host table only when signing needs it.
#include <openssl/x509.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "pal/registry.h"
#include "providers/provider_interface.h"
#include "tests/pkcs11/token_fixture.h"

namespace tokentest {
namespace {

const Bytes kMessage = {'t', 'o', 'k', 'e', 'n', ' ', 's', 'i', 'g', 'n', 's'};

// HP_HASHVAL of an SM3 hash object of the context over msg.
Bytes Sm3Value(HCRYPTPROV prov, const Bytes& msg) {
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(prov, CALG_SM3, 0, 0, &hash)) return {};
    Bytes value(32);
    DWORD size = 32;
    const bool ok = CryptHashData(hash, msg.data(), static_cast<DWORD>(msg.size()), 0) &&
                    CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0);
    CryptDestroyHash(hash);
    return ok ? value : Bytes{};
}

// The same from a container of the software SM2 provider holding key under AT_SIGNATURE.
Bytes SoftSm3Value(EVP_PKEY* key, const Bytes& msg) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    const int size = i2d_PKCS8_PRIV_KEY_INFO(info, nullptr);
    NPQ_KEY_BLOB_HEADER header{NPQ_PKCS8_PRIVATEKEYBLOB, NPQ_KEY_BLOB_VERSION, 0, AT_SIGNATURE,
                               static_cast<uint32_t>(size)};
    Bytes blob(sizeof(header) + static_cast<std::size_t>(size));
    std::memcpy(blob.data(), &header, sizeof(header));
    unsigned char* p = blob.data() + sizeof(header);
    i2d_PKCS8_PRIV_KEY_INFO(info, &p);
    PKCS8_PRIV_KEY_INFO_free(info);
    HCRYPTPROV prov = 0;
    HCRYPTKEY imported = 0;
    Bytes value;
    if (CryptAcquireContextW(&prov, u"sm3 reference", pal::kSm2SoftProviderName, PROV_RSA_FULL, CRYPT_NEWKEYSET) &&
        CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &imported)) {
        CryptDestroyKey(imported);
        value = Sm3Value(prov, msg);
    }
    if (prov) CryptReleaseContext(prov, 0);
    EXPECT_EQ(value.size(), 32u);
    return value;
}

class TokenSigningTest : public TokenTest {
protected:
    // A token labelled label with one container (id 01) of TestKey(0); its container name.
    std::string OneKeyToken(const std::string& label, bool alwaysAuthenticate = false, bool canSign = true) {
        cert_ = MakeCertificate(TestKey(0), label + " signer");
        npqtest::TokenSpec spec;
        spec.label = label;
        spec.userPin = kPin;
        npqtest::TokenObjects objects{{0x01}, TestKey(0), cert_};
        objects.alwaysAuthenticate = alwaysAuthenticate;
        objects.canSign = canSign;
        spec.objects = {objects};
        folder_ = MakeToken(spec);
        label_ = spec.label;
        return ContainerOf(label_, {0x01});
    }
    // One signature through a new context of the container, checked against the certificate.
    void ExpectSignatureVerifies(const std::string& container, ALG_ID algId, const EVP_MD* md) {
        HCRYPTPROV prov = 0;
        ASSERT_EQ(Acquire(container, 0, &prov), 0u);
        Bytes signature;
        EXPECT_EQ(Sign(prov, algId, kMessage, &signature), 0u);
        EXPECT_TRUE(Verifies(cert_, md, kMessage, signature));
        CryptReleaseContext(prov, 0);
    }
    Bytes cert_;
    std::string folder_;
    std::string label_;
    PinScript script_;
};

TEST_F(TokenSigningTest, Sha1AndSha256VerifyAndThePinIsAskedOncePerSession) {
    const std::string container = OneKeyToken("Sign Once");
    ASSERT_FALSE(container.empty());
    script_.answers = {kPin};
    InstallHost(&script_);
    struct Case {
        ALG_ID algId;
        const EVP_MD* md;
    } cases[] = {{CALG_SHA1, EVP_sha1()}, {CALG_SHA_256, EVP_sha256()}, {CALG_SHA_256, EVP_sha256()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algId);
        // A context per signature, as the module opens one for each: the session stays.
        HCRYPTPROV prov = 0;
        ASSERT_EQ(Acquire(container, 0, &prov), 0u);
        Bytes signature;
        EXPECT_EQ(Sign(prov, c.algId, kMessage, &signature), 0u);
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_TRUE(Verifies(cert_, c.md, kMessage, signature));
        CryptReleaseContext(prov, 0);
    }
    ASSERT_EQ(script_.flags.size(), 1u);
    EXPECT_EQ(script_.flags[0], 0u);
    EXPECT_EQ(script_.tokens[0], label_);
    EXPECT_EQ(script_.names[0], "Sign Once signer");
}

// Sets (or, with nullopt, removes) a REG_DWORD of the token provider's settings in the machine hive.
void SetTokenSetting(const WCHAR* name, std::optional<DWORD> value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W("SOFTWARE\\npQuarvex\\TokenModules"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value)
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD)),
                  ERROR_SUCCESS);
    else
        RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// How long a login lasts is the administrator's: by default it outlasts signatures made within
// five minutes of each other; an idle time of 0 or a PIN for every signature ends it after each.
// A process whose last page object is gone (the host's services taken away) ends every login.
TEST_F(TokenSigningTest, LoginLastsAsTheAdministratorSays) {
    struct Case {
        const char* what;
        std::optional<DWORD> idleSeconds;
        std::optional<DWORD> pinForEverySignature;
        bool hostRemovedBetween;
        std::size_t questions;  // for three signatures
    } cases[] = {
        {"default", std::nullopt, std::nullopt, false, 1},
        {"an hour idle", 3600, std::nullopt, false, 1},
        {"a PIN for every signature", std::nullopt, 1, false, 3},
        {"PinForEverySignature 0", std::nullopt, 0, false, 1},
        {"idle time 0", 0, std::nullopt, false, 3},
        {"the host's services taken away between signatures", std::nullopt, std::nullopt, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetTokenSetting(W("IdleLogoutSeconds"), c.idleSeconds);
        SetTokenSetting(W("PinForEverySignature"), c.pinForEverySignature);
        const std::string container = OneKeyToken("Login Policy");  // a new session reads the settings
        ASSERT_FALSE(container.empty());
        script_ = PinScript{};
        script_.answers = {kPin, kPin, kPin};
        InstallHost(&script_);
        for (int i = 0; i < 3; ++i) {
            ExpectSignatureVerifies(container, CALG_SHA_256, EVP_sha256());
            if (c.hostRemovedBetween) {
                RemoveHost();
                InstallHost(&script_);
            }
        }
        EXPECT_EQ(script_.flags.size(), c.questions);
        EXPECT_EQ(script_.unexpected, 0);
        RemoveHost();
    }
}

TEST_F(TokenSigningTest, AlwaysAuthenticateAsksForEachSignature) {
    const std::string container = OneKeyToken("Sign Each", true);
    ASSERT_FALSE(container.empty());
    script_.answers = {kPin, kPin, kPin};  // the user login, then the key's for each signature
    InstallHost(&script_);
    HCRYPTPROV prov = 0;
    ASSERT_EQ(Acquire(container, 0, &prov), 0u);
    for (int i = 0; i < 2; ++i) {
        Bytes signature;
        EXPECT_EQ(Sign(prov, CALG_SHA_256, kMessage, &signature), 0u);
        EXPECT_TRUE(Verifies(cert_, EVP_sha256(), kMessage, signature));
    }
    CryptReleaseContext(prov, 0);
    EXPECT_EQ(script_.flags.size(), 3u);
    EXPECT_EQ(script_.unexpected, 0);
}

TEST_F(TokenSigningTest, WrongPinIsAskedAgainSayingSo) {
    const std::string container = OneKeyToken("Sign Retry");
    ASSERT_FALSE(container.empty());
    for (const std::string& wrong : {std::string("000000"), std::string(300, '1')}) {  // wrong; longer than any
        SCOPED_TRACE(wrong.size());
        npqtest::CloseTokenSessions(label_);  // logged out again
        PinScript script;
        script.answers = {wrong, kPin};
        InstallHost(&script);
        ExpectSignatureVerifies(container, CALG_SHA1, EVP_sha1());
        ASSERT_EQ(script.flags.size(), 2u);
        EXPECT_EQ(script.flags[0] & NPQ_PIN_PROMPT_RETRY, 0u);
        EXPECT_EQ(script.flags[1] & NPQ_PIN_PROMPT_RETRY, NPQ_PIN_PROMPT_RETRY);
        RemoveHost();
    }
}

TEST_F(TokenSigningTest, SigningThatCannotHappen) {
    const std::string container = OneKeyToken("Sign Refused");
    ASSERT_FALSE(container.empty());
    struct Case {
        const char* label;
        bool host;
        DWORD flags;
        std::vector<std::optional<std::string>> answers;
        DWORD status;
        std::size_t asked;
    } cases[] = {
        {"cancelled", true, 0, {std::nullopt}, 0x8010006E, 1},
        {"no host services", false, 0, {}, 0x80090022, 0},
        {"silent context", true, CRYPT_SILENT, {kPin}, 0x80090022, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PinScript script;
        script.answers = c.answers;
        if (c.host)
            InstallHost(&script);
        else
            RemoveHost();
        HCRYPTPROV prov = 0;
        ASSERT_EQ(Acquire(container, c.flags, &prov), 0u);
        Bytes signature;
        EXPECT_EQ(Sign(prov, CALG_SHA_256, kMessage, &signature), c.status);
        CryptReleaseContext(prov, 0);
        EXPECT_EQ(script.flags.size(), c.asked);
        RemoveHost();
    }
}

TEST_F(TokenSigningTest, KeyNotAllowedToSign) {
    const std::string container = OneKeyToken("Sign Forbidden", false, false);
    ASSERT_FALSE(container.empty());
    script_.answers = {kPin};
    InstallHost(&script_);
    HCRYPTPROV prov = 0;
    ASSERT_EQ(Acquire(container, 0, &prov), 0u);
    Bytes signature;
    EXPECT_EQ(Sign(prov, CALG_SHA_256, kMessage, &signature), static_cast<DWORD>(NTE_BAD_KEY));
    CryptReleaseContext(prov, 0);
}

// SoftHSM has no SM2 signing mechanism (its ECDSA is not SM2): without a mechanism configured for
// the module, an SM2 key on it says so before anyone is asked for a PIN.
TEST_F(TokenSigningTest, Sm2KeyWithoutMechanismIsBadAlgid) {
    npqtest::TokenSpec spec;
    spec.label = "Sign Sm2";
    spec.objects = {{{0x05}, TestSm2Key(), MakeCertificate(TestSm2Key(), "Sm2 signer")}};
    MakeToken(spec);
    const std::string container = ContainerOf(spec.label, {0x05});
    ASSERT_FALSE(container.empty());
    InstallHost(&script_);
    HCRYPTPROV prov = 0;
    ASSERT_EQ(Acquire(container, 0, &prov), 0u);
    // The SM3 value is e = SM3(Z || M) for the certificate's key, as the software SM2 provider makes
    // it for the same key.
    EXPECT_EQ(Sm3Value(prov, kMessage), SoftSm3Value(TestSm2Key(), kMessage));
    Bytes signature;
    EXPECT_EQ(Sign(prov, CALG_SM3, kMessage, &signature), static_cast<DWORD>(NTE_BAD_ALGID));
    EXPECT_EQ(Sign(prov, CALG_SHA_256, kMessage, &signature), static_cast<DWORD>(NTE_BAD_ALGID));
    CryptReleaseContext(prov, 0);
    EXPECT_TRUE(script_.flags.empty());
}

TEST_F(TokenSigningTest, LostSessionIsOpenedAgainOnce) {
    const std::string container = OneKeyToken("Sign Reset");
    ASSERT_FALSE(container.empty());
    script_.answers = {kPin, kPin};
    InstallHost(&script_);
    HCRYPTPROV prov = 0;
    ASSERT_EQ(Acquire(container, 0, &prov), 0u);
    Bytes signature;
    EXPECT_EQ(Sign(prov, CALG_SHA_256, kMessage, &signature), 0u);
    ASSERT_EQ(npqtest::CloseTokenSessions(label_), "");
    // The provider's session is gone with its login: a new one, and the PIN once more.
    EXPECT_EQ(Sign(prov, CALG_SHA_256, kMessage, &signature), 0u);
    EXPECT_TRUE(Verifies(cert_, EVP_sha256(), kMessage, signature));
    CryptReleaseContext(prov, 0);
    EXPECT_EQ(script_.flags.size(), 2u);
}

TEST_F(TokenSigningTest, ContextsOnThreadsShareTheSession) {
    const std::string container = OneKeyToken("Sign Threads");
    ASSERT_FALSE(container.empty());
    script_.answers = {kPin};
    InstallHost(&script_);
    std::atomic<int> verified{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                HCRYPTPROV prov = 0;
                if (Acquire(container, 0, &prov) != 0) return;
                Bytes signature;
                if (Sign(prov, CALG_SHA1, kMessage, &signature) == 0 && Verifies(cert_, EVP_sha1(), kMessage, signature))
                    ++verified;
                CryptReleaseContext(prov, 0);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(verified.load(), 20);
    EXPECT_EQ(script_.flags.size(), 1u);
}

// The certificate's size through a context of the container; 0 when it cannot be read.
DWORD CertificateSize(HCRYPTPROV prov) {
    HCRYPTKEY key = 0;
    DWORD size = 0;
    if (!CryptGetUserKey(prov, AT_SIGNATURE, &key)) return 0;
    if (!CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0)) size = 0;
    CryptDestroyKey(key);
    return size;
}

// A modal PIN dialog runs the page's script in its loop, on the thread that waits for the PIN: the
// page may select and read certificates of the same token meanwhile, the one being signed with
// and one not opened before, and they must not wait for the signature that waits for them; a
// signature meanwhile would log in over the waiting login (or sign inside the key's own), and is
// refused as busy. Both for the token's login and for a key's.
TEST_F(TokenSigningTest, PageScriptWhileThePinIsAsked) {
    for (const bool alwaysAuthenticate : {false, true}) {
        SCOPED_TRACE(alwaysAuthenticate ? "key's login" : "token's login");
        cert_ = MakeCertificate(TestKey(0), "Sign Nested signer");
        const Bytes otherCert = MakeCertificate(TestKey(1), "Sign Nested other");
        npqtest::TokenSpec spec;
        spec.label = "Sign Nested";
        spec.userPin = kPin;
        npqtest::TokenObjects signing{{0x01}, TestKey(0), cert_};
        signing.alwaysAuthenticate = alwaysAuthenticate;
        spec.objects = {signing, {{0x02}, TestKey(1), otherCert}};
        folder_ = MakeToken(spec);
        label_ = spec.label;
        const std::string container = ContainerOf(label_, {0x01});
        const std::string other = ContainerOf(label_, {0x02});
        ASSERT_FALSE(container.empty());
        ASSERT_FALSE(other.empty());
        script_ = PinScript{};
        script_.answers = {kPin, kPin};
        int nestedReads = 0;
        std::vector<DWORD> nestedSignatures;
        std::vector<DWORD> otherOpened;
        const std::size_t questions = alwaysAuthenticate ? 2 : 1;  // the key asks after the token
        script_.whileAsking = [&] {
            // The other container opened first during the last question (the key's own, with its
            // signing operation begun on the session).
            if (script_.flags.size() == questions) {
                HCRYPTPROV second = 0;
                otherOpened.push_back(Acquire(other, 0, &second));
                if (second) {
                    EXPECT_EQ(CertificateSize(second), otherCert.size());
                    CryptReleaseContext(second, 0);
                }
            }
            HCRYPTPROV nested = 0;
            if (Acquire(container, 0, &nested) != 0) return;
            if (CertificateSize(nested) == cert_.size() &&
                ContainersOf({label_}) == (std::vector<std::string>{container, other}))
                ++nestedReads;
            Bytes ignored;
            nestedSignatures.push_back(Sign(nested, CALG_SHA_256, kMessage, &ignored));
            CryptReleaseContext(nested, 0);
        };
        InstallHost(&script_);
        ExpectSignatureVerifies(container, CALG_SHA_256, EVP_sha256());
        EXPECT_EQ(script_.flags.size(), questions);
        EXPECT_EQ(nestedReads, static_cast<int>(questions));
        EXPECT_EQ(nestedSignatures, std::vector<DWORD>(questions, ERROR_BUSY));
        EXPECT_EQ(otherOpened, std::vector<DWORD>{0u});
        RemoveHost();
    }
}

TEST_F(TokenSigningTest, TokenTakenAwayAfterSelection) {
    const std::string container = OneKeyToken("Sign Removed");
    ASSERT_FALSE(container.empty());
    script_.answers = {kPin, kPin};
    InstallHost(&script_);
    HCRYPTPROV prov = 0;
    ASSERT_EQ(Acquire(container, 0, &prov), 0u);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    ASSERT_FALSE(ec);
    Bytes signature;
    const DWORD status = Sign(prov, CALG_SHA_256, kMessage, &signature);
    EXPECT_TRUE(status == 0x80100069 || status == 0x8010000C) << std::hex << status;
    CryptReleaseContext(prov, 0);
}

}  // namespace
}  // namespace tokentest
