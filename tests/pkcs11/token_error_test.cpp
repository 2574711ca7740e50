// What a page sees when a token fails: the token provider over SoftHSM behind the pass-through
// shim, whose rules make chosen PKCS#11 calls fail as hardware does, and the SM2 token double
// signing with its maker's mechanism.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include <openssl/pem.h>

#include "certs/unregistered_cert.h"
#include "signing/signing.h"
#include "tests/pkcs11/token_doubles_fixture.h"

namespace tokentest {
namespace {

const Bytes kMessage = {'p', 'a', 'y', ' ', '1', '0', '0', ' ', 'C', 'N', 'Y'};

TEST_F(TokenDoublesTest, FailingCallsGiveTheStatusThePageSees) {
    struct Case {
        const char* label;
        const char* rules;  // the numbers of the label's CKR and CKF names
        std::vector<std::optional<std::string>> answers;
        DWORD status;
        std::size_t asked;            // PIN dialogs and PIN-pad notices shown
        uint32_t promptFlags = 0;     // NPQ_PIN_PROMPT.flags of the first
    } cases[] = {
        {"C_Login: CKR_PIN_LOCKED", "fail C_Login 0xA4\n", {kPin}, 0x8010006C, 1},
        {"CKF_USER_PIN_LOCKED", "token-flags +0x40000\n", {}, 0x8010006C, 0},
        {"CKF_USER_PIN_COUNT_LOW", "token-flags +0x10000\n", {kPin}, 0, 1, NPQ_PIN_PROMPT_FEW_TRIES},
        {"CKF_USER_PIN_FINAL_TRY", "token-flags +0x20000\n", {kPin}, 0, 1, NPQ_PIN_PROMPT_FINAL_TRY},
        {"C_Login: CKR_FUNCTION_CANCELED", "fail C_Login 0x50\n", {kPin}, 0x8010006E, 1},
        {"C_SignInit: CKR_KEY_FUNCTION_NOT_PERMITTED", "fail C_SignInit 0x68\n", {kPin}, 0x80090003, 1},
        // A token that does not say it wants a login but keeps its keys private, or that refuses to
        // sign before a login, is logged in to then.
        {"no CKF_LOGIN_REQUIRED", "token-flags -0x4\n", {kPin}, 0, 1},
        {"C_SignInit: CKR_USER_NOT_LOGGED_IN", "fail C_SignInit 0x101 to 1\n", {kPin, kPin}, 0, 2},
        // A key that does not allow raw CKM_RSA_PKCS signs through CKM_SHA256_RSA_PKCS.
        {"C_SignInit: CKR_MECHANISM_INVALID", "fail C_SignInit 0x70 to 1\n", {kPin}, 0, 1},
        {"C_Sign: CKR_DEVICE_REMOVED", "fail C_Sign 0x32\n", {kPin, kPin}, 0x80100069, 2},
        {"C_Sign removed twice: one retry only", "fail C_Sign 0x32 from 1 to 2\n", {kPin, kPin}, 0x80100069, 2},
        {"C_Sign removed once: the retry signs", "fail C_Sign 0x32 to 1\n", {kPin, kPin}, 0, 2},
        {"CKF_PROTECTED_AUTHENTICATION_PATH", "token-flags +0x100\npin 123456\n", {}, 0, 1},
        {"PIN pad: CKR_FUNCTION_CANCELED", "token-flags +0x100\nfail C_Login 0x50\n", {}, 0x8010006E, 1},
        // The reader's window has no Cancel: a wrong PIN ends the call rather than waiting on the reader again.
        {"PIN pad: a wrong PIN", "token-flags +0x100\npin 999999\n", {}, 0x8010006B, 1},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A token of its own, not logged in; labels hold 32 bytes.
        const std::string container = OneKeyToken("Failure " + std::to_string(++number));
        ASSERT_FALSE(container.empty());
        Rules(std::string("# ") + c.label + "\n" + c.rules);  // a new text: calls counted afresh
        PinScript script;
        script.answers = c.answers;
        InstallHost(&script);
        HCRYPTPROV prov = 0;
        ASSERT_EQ(Acquire(container, 0, &prov), 0u);
        Bytes signature;
        EXPECT_EQ(Sign(prov, CALG_SHA_256, kMessage, &signature), c.status) << std::hex << c.status;
        if (c.status == 0) {
            EXPECT_TRUE(Verifies(cert_, EVP_sha256(), kMessage, signature));
        }
        CryptReleaseContext(prov, 0);
        EXPECT_EQ(script.flags.size(), c.asked);
        EXPECT_EQ(script.unexpected, 0);  // a PIN dialog where the PIN pad serves counts here
        if (!script.tokens.empty()) {
            EXPECT_EQ(script.tokens[0], PartsOf(container).label);
            EXPECT_EQ(script.flags[0], c.promptFlags);
        }
        RemoveHost();
    }
    Rules("");
}

[[noreturn]] void ExitWith(DWORD status, DWORD wanted) { std::exit(status == wanted ? 0 : 1); }

// One signature through a new context of the container: its status, 0 only when it verifies.
DWORD SignAndVerify(const std::string& container, const Bytes& certificate) {
    HCRYPTPROV prov = 0;
    if (DWORD err = Acquire(container, 0, &prov)) return err;
    Bytes signature;
    DWORD status = Sign(prov, CALG_SHA_256, kMessage, &signature);
    if (status == 0 && !Verifies(certificate, EVP_sha256(), kMessage, signature)) status = static_cast<DWORD>(NTE_FAIL);
    CryptReleaseContext(prov, 0);
    return status;
}

// A card that shows one token per PIN gives them one serial number: each keeps its own session and
// login, and a listing between their signatures takes none away.
TEST_F(TokenDoublesTest, VirtualTokensSharingASerialKeepTheirLogins) {
    Rules("token-serial VIRTUAL0001\n");
    const std::string first = OneKeyToken("Virtual PIN 1");
    const Bytes firstCert = cert_;
    const std::string second = OneKeyToken("Virtual PIN 2");
    const Bytes secondCert = cert_;
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    PinScript script;
    script.answers = {kPin, kPin};
    InstallHost(&script);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(SignAndVerify(first, firstCert), 0u);
        std::vector<std::string> listed = ContainersOf({PartsOf(first).label, PartsOf(second).label});
        std::sort(listed.begin(), listed.end());  // in slot order, which SoftHSM chooses
        EXPECT_EQ(listed, (std::vector<std::string>{first, second}));
        EXPECT_EQ(SignAndVerify(second, secondCert), 0u);
    }
    EXPECT_EQ(script.flags.size(), 2u) << "one PIN for each virtual token";
    EXPECT_EQ(script.unexpected, 0);
    Rules("");
}

// A token that a maker's module and a general one both reach: listed once, and the login made
// through the first module stays through every listing.
TEST_F(TokenDoublesTest, TokenReachedThroughTwoModulesIsListedOnceAndKeepsItsLogin) {
    SetConfiguredModules({kShim, npqtest::kSoftHsmModule});
    // In a process of its own, where the provider loads these two modules; the exit status has a
    // bit for each check that failed.
    const auto run = [this] {
        const std::string container = OneKeyToken("Two Modules");
        PinScript script;
        script.answers = {kPin, kPin, kPin};
        InstallHost(&script);
        int failed = 0;
        for (int round = 0; round < 3; ++round) {
            if (ContainersOf({PartsOf(container).label}) != std::vector<std::string>{container}) failed |= 2;
            if (SignAndVerify(container, cert_) != 0) failed |= 4;
        }
        if (script.flags.size() != 1) failed |= 8;
        std::exit(failed);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// No C_CloseSession of the shim's log closes a session closed before and not opened again (a
// module that gives a closed session's handle to the next one would lose that one). Sessions
// opened before the log began may be closed once.
void ExpectEachSessionClosedOnce(const std::string& log) {
    std::ifstream in(log);
    std::map<unsigned long, bool> open;
    std::string what;
    unsigned long handle = 0;
    int lines = 0;
    while (in >> what >> handle) {
        ++lines;
        const bool opening = what == "open";
        const auto known = open.find(handle);
        if (known != open.end()) {
            EXPECT_NE(known->second, opening) << what << " twice: " << handle << " (line " << lines << ")";
        }
        open[handle] = opening;
    }
    EXPECT_GT(lines, 0);
}

// Page script that a PIN dialog's loop runs opens another container of the token, and the token
// fails as removed meanwhile: the signature's session is dropped under the waiting login, and the
// login's own failure afterwards must not close it again.
TEST_F(TokenDoublesTest, SessionDroppedUnderAWaitingLoginIsClosedOnce) {
    cert_ = MakeCertificate(TestKey(0), "Closed Once signer");
    npqtest::TokenSpec spec;
    spec.label = "Closed Once";
    spec.userPin = kPin;
    spec.objects = {{{0x01}, TestKey(0), cert_}, {{0x02}, TestKey(1), MakeCertificate(TestKey(1), "second")}};
    MakeToken(spec);
    const std::string container = ContainerOf(spec.label, {0x01});
    const std::string other = ContainerOf(spec.label, {0x02});
    ASSERT_FALSE(other.empty());
    const std::string log = root_->Path() + "/sessions";
    const std::string logRule = "sessions " + log + "\n";
    HCRYPTPROV prov = 0;
    Rules(logRule);
    ASSERT_EQ(Acquire(container, 0, &prov), 0u);
    PinScript script;
    script.answers = {kPin, kPin};
    bool failedOnce = false;
    script.whileAsking = [&] {
        if (failedOnce) return;
        failedOnce = true;
        Rules(logRule + "fail C_FindObjectsInit 0x32\n");  // CKR_DEVICE_REMOVED
        HCRYPTPROV nested = 0;
        EXPECT_NE(Acquire(other, 0, &nested), 0u);
        Rules(logRule);
    };
    InstallHost(&script);
    Bytes signature;
    const DWORD status = Sign(prov, CALG_SHA_256, kMessage, &signature);
    EXPECT_TRUE(status == 0 || status == 0x80100069) << std::hex << status;
    CryptReleaseContext(prov, 0);
    ExpectEachSessionClosedOnce(log);
    Rules("");
}

TEST_F(TokenDoublesTest, ModuleThatFailsToInitialise) {
    SetConfiguredModules({kShim});
    Rules("fail C_Initialize 0x5\n");  // CKR_GENERAL_ERROR
    EXPECT_EXIT(
        {
            HCRYPTPROV prov = 0;
            ExitWith(Acquire("", CRYPT_VERIFYCONTEXT, &prov), static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL));
        },
        ::testing::ExitedWithCode(0), "");
}

// The SM2 signature of msg through the provider (SM3 with the signer's identity value), r and s
// most significant byte first; the first failing call's status.
DWORD SignSm2(HCRYPTPROV prov, const Bytes& msg, Bytes* signature) {
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(prov, CALG_SM3, 0, 0, &hash)) return GetLastError();
    DWORD status = 0;
    DWORD size = 64;
    signature->assign(size, 0);
    if (!CryptHashData(hash, msg.data(), static_cast<DWORD>(msg.size()), 0) ||
        !CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature->data(), &size))
        status = GetLastError();
    CryptDestroyHash(hash);
    if (status == 0 && size != 64) return static_cast<DWORD>(NTE_BAD_LEN);
    std::reverse(signature->begin(), signature->begin() + 32);
    std::reverse(signature->begin() + 32, signature->end());
    return status;
}

// OpenSSL's SM2 verification over msg with the default identity 1234567812345678.
bool VerifiesSm2(const Bytes& msg, const Bytes& rs) {
    std::ifstream in(kSm2Certificate, std::ios::binary);
    const Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    if (!cert || !sig || rs.size() != 64 ||
        ECDSA_SIG_set0(sig.get(), BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr)) != 1)
        return false;
    unsigned char* encoded = nullptr;
    const int size = i2d_ECDSA_SIG(sig.get(), &encoded);
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                     EVP_PKEY_CTX_free);
    static const char kIdentity[] = "1234567812345678";
    bool ok = size > 0 && md && pctx && EVP_PKEY_CTX_set1_id(pctx.get(), kIdentity, sizeof kIdentity - 1) == 1;
    if (ok) {
        EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
        ok = EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
             EVP_DigestVerify(md.get(), encoded, static_cast<std::size_t>(size), msg.data(), msg.size()) == 1;
    }
    OPENSSL_free(encoded);
    return ok;
}

TEST_F(TokenDoublesTest, Sm2TokenSignsWithTheMakersMechanism) {
    const std::string container = Sm2Container();
    ASSERT_FALSE(container.empty());
    PinScript script;
    script.answers = {std::string(npq_p11::kSm2Pin)};
    InstallHost(&script);
    HCRYPTPROV prov = 0;
    ASSERT_EQ(Acquire(container, 0, &prov), 0u);
    for (const Bytes& msg : {kMessage, Bytes(5000, 0x5A)}) {
        Bytes signature;
        ASSERT_EQ(SignSm2(prov, msg, &signature), 0u);
        EXPECT_TRUE(VerifiesSm2(msg, signature));
        Bytes other = msg;
        other[0] ^= 1;
        EXPECT_FALSE(VerifiesSm2(other, signature));
    }
    CryptReleaseContext(prov, 0);
    ASSERT_EQ(script.names.size(), 1u);
    EXPECT_EQ(script.names[0], "Golden SM2 Signer");
    EXPECT_EQ(script.tokens[0], npq_p11::kSm2TokenLabel);
}

TEST_F(TokenDoublesTest, Sm2WithoutTheMakersMechanismIsBadAlgId) {
    SetSm2Mechanism(std::nullopt);
    EXPECT_EXIT(
        {
            PinScript script;
            script.answers = {std::string(npq_p11::kSm2Pin)};
            InstallHost(&script);
            HCRYPTPROV prov = 0;
            if (Acquire(Sm2Container(), 0, &prov) != 0) std::exit(2);
            Bytes signature;
            ExitWith(SignSm2(prov, kMessage, &signature), static_cast<DWORD>(NTE_BAD_ALGID));
        },
        ::testing::ExitedWithCode(0), "");
}

// A token swapped for another that holds a different key under the same container and
// certificate: the token signs, but the signature does not leave the signer.
TEST_F(TokenDoublesTest, Sm2TokenWithAnotherKeyThanItsCertificateIsCaught) {
    const std::string swappedKey = root_->Path() + "/swapped-sm2-key.pem";
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(swappedKey.c_str(), "wb"), BIO_free);
        ASSERT_TRUE(out && PEM_write_bio_PrivateKey(out.get(), TestSm2Key(), nullptr, nullptr, 0, nullptr, nullptr));
    }
    // In a process of its own, whose SM2 double loads the other key.
    const auto run = [&] {
        setenv(npq_p11::kSm2KeyVariable, swappedKey.c_str(), 1);
        PinScript script;
        script.answers = {std::string(npq_p11::kSm2Pin)};
        InstallHost(&script);
        const std::string name = Sm2Container();
        const pal::WString container(name.begin(), name.end());  // a URI is ASCII
        std::ifstream in(kSm2Certificate, std::ios::binary);
        const Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        UNREGISTERED_CERT_CONTEXT* record = nullptr;
        if (!cert || CertCreateUnregisteredCertContext(container.c_str(), cert, pal::kTokenProviderName, AT_SIGNATURE,
                                                       &record) != S_OK)
            std::exit(2);
        BSTR text = nullptr;
        const HRESULT hr = SM2SignBinaryDatabyUnregisteredCert(record, kMessage.data(),
                                                               static_cast<DWORD>(kMessage.size()), TRUE,
                                                               "1.2.156.10197.1.301.1", &text);
        std::exit(hr == NTE_BAD_SIGNATURE && !text && script.flags.size() == 1 ? 0 : 3);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tokentest
