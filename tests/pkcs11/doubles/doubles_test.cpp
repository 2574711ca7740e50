// The PKCS #11 doubles on their own: the shim forwards to SoftHSM and fails what its rules say,
// when they say; the SM2 token double's signatures verify with OpenSSL's SM2 verifier.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/pkcs11/doubles/doubles.h"
#include "tests/support/softhsm_token.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The temporary stream is flushed and closed at the end of this statement, so the shim sees the
// whole text at its next call.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Reads the whole file as bytes; a missing file gives no bytes.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// SoftHSM behind the shim, with its tokens in a folder of the test's own.
class ShimTest : public ::testing::Test {
protected:
    // Both variables must be set before the shim is loaded, because the shim reads the module
    // variable when it first hands out its table and the rules variable at every call.
    static void SetUpTestSuite() {
        s_softHsm = new npqtest::SoftHsmFolder;
        setenv(npq_p11::kShimModuleVariable, npqtest::kSoftHsmModule, 1);
        setenv(npq_p11::kShimRulesVariable, (s_softHsm->Path() + "/rules").c_str(), 1);
        s_shim = npqtest::ModuleFunctions(NPQ_TEST_P11_DOUBLE_DIR "/libnpq_p11_shim.so");
        s_real = npqtest::ModuleFunctions(npqtest::kSoftHsmModule);  // the instance the shim loaded
        // Only the shim is initialised. Its forwarded C_Initialize reaches the same loaded SoftHSM
        // that s_real points into, so direct calls through s_real work too.
        if (s_shim) s_shim->C_Initialize(nullptr);
    }
    static void TearDownTestSuite() {
        if (s_shim) s_shim->C_Finalize(nullptr);
        delete s_softHsm;
    }
    void SetUp() override {
        ASSERT_TRUE(s_shim && s_real && !s_softHsm->Path().empty());
        // Clears the rules so that no failure or flag change from an earlier test reaches this
        // one.
        Rules("");
    }
    void Rules(const std::string& text) { WriteFile(s_softHsm->Path() + "/rules", text); }

    // The slot of a new token with this user PIN and no objects.
    CK_SLOT_ID TokenSlot(const std::string& userPin) {
        npqtest::TokenSpec spec;
        spec.label = "Shim test token";
        spec.userPin = userPin;
        std::string folder;
        EXPECT_EQ("", npqtest::CreateSoftHsmToken(spec, &folder));
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        EXPECT_EQ(CKR_OK, s_shim->C_GetSlotList(CK_TRUE, slots, &count));
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info;
            if (s_shim->C_GetTokenInfo(slots[i], &info) == CKR_OK &&
                std::string(reinterpret_cast<char*>(info.label), spec.label.size()) == spec.label)
                return slots[i];
        }
        ADD_FAILURE() << "no token labelled " << spec.label;
        return 0;
    }

    static npqtest::SoftHsmFolder* s_softHsm;
    static CK_FUNCTION_LIST* s_shim;
    static CK_FUNCTION_LIST* s_real;
};
npqtest::SoftHsmFolder* ShimTest::s_softHsm = nullptr;
CK_FUNCTION_LIST* ShimTest::s_shim = nullptr;
CK_FUNCTION_LIST* ShimTest::s_real = nullptr;

TEST_F(ShimTest, ForwardsToTheModule) {
    // The shim hands out a table of its own, distinct from SoftHSM's.
    EXPECT_NE(s_shim, s_real);
    CK_INFO viaShim, direct;
    std::memset(&viaShim, 0, sizeof viaShim);  // padding compared too
    std::memset(&direct, 0, sizeof direct);
    ASSERT_EQ(CKR_OK, s_shim->C_GetInfo(&viaShim));
    ASSERT_EQ(CKR_OK, s_real->C_GetInfo(&direct));
    EXPECT_EQ(0, std::memcmp(&viaShim, &direct, sizeof direct));
    // Compares only the first 7 bytes, because manufacturerID is a space-padded fixed field.
    EXPECT_EQ(std::string("SoftHSM"), std::string(reinterpret_cast<char*>(direct.manufacturerID), 7));
    CK_FUNCTION_LIST* again = nullptr;
    ASSERT_EQ(CKR_OK, s_shim->C_GetFunctionList(&again));
    // Asking the shim again gives its own table back, not the target's.
    EXPECT_EQ(s_shim, again);
}

// Calls are counted from the moment the rules last changed; other functions are left alone.
TEST_F(ShimTest, RuleFailsTheChosenCallFromItsNthCall) {
    CK_ULONG count = 0;
    // A null slot array only asks for the count, so the call has no other effect.
    const auto slotList = [&] { return s_shim->C_GetSlotList(CK_FALSE, nullptr, &count); };
    // Writing new text resets the shim's counts, so the next call is call 1. The third and later
    // calls then answer 0x30, which the expectations read as CKR_DEVICE_ERROR.
    Rules("fail C_GetSlotList 0x30 from 3\n");
    EXPECT_EQ(CKR_OK, slotList());
    EXPECT_EQ(CKR_OK, slotList());
    EXPECT_EQ(CKR_DEVICE_ERROR, slotList());
    EXPECT_EQ(CKR_DEVICE_ERROR, slotList());
    CK_INFO info;
    // The rule names only C_GetSlotList, so other functions still reach the module.
    EXPECT_EQ(CKR_OK, s_shim->C_GetInfo(&info));

    // The '#' line is ignored. Without "from", the failure starts at call 1.
    Rules("# the device goes away at once\nfail C_GetSlotList 0x32\n");
    EXPECT_EQ(CKR_DEVICE_REMOVED, slotList());
    // Only calls 2 and 3 fail, so call 4 reaches the module again.
    Rules("fail C_GetSlotList 0xA4 from 2 to 3\n");
    EXPECT_EQ(CKR_OK, slotList());
    EXPECT_EQ(CKR_PIN_LOCKED, slotList());
    EXPECT_EQ(CKR_PIN_LOCKED, slotList());
    EXPECT_EQ(CKR_OK, slotList());
    Rules("");
    EXPECT_EQ(CKR_OK, slotList());
    // count is the one left by the last successful call.
    EXPECT_GE(count, 1u);
}

TEST_F(ShimTest, TokenFlagsAndPinPadLogin) {
    const CK_SLOT_ID slot = TokenSlot("1234");
    CK_TOKEN_INFO info;
    ASSERT_EQ(CKR_OK, s_shim->C_GetTokenInfo(slot, &info));
    EXPECT_TRUE(info.flags & CKF_LOGIN_REQUIRED);
    EXPECT_FALSE(info.flags & (CKF_USER_PIN_LOCKED | CKF_PROTECTED_AUTHENTICATION_PATH));

    // Sets CKF_PROTECTED_AUTHENTICATION_PATH and CKF_USER_PIN_LOCKED, clears CKF_LOGIN_REQUIRED in
    // the token's answer, and clears CKF_TOKEN_PRESENT in the slot's answer.
    Rules("token-flags +0x100 +0x40000 -0x4\nslot-flags -0x1\npin 1234\n");
    ASSERT_EQ(CKR_OK, s_shim->C_GetTokenInfo(slot, &info));
    EXPECT_EQ(CKF_PROTECTED_AUTHENTICATION_PATH | CKF_USER_PIN_LOCKED,
              info.flags & (CKF_PROTECTED_AUTHENTICATION_PATH | CKF_USER_PIN_LOCKED | CKF_LOGIN_REQUIRED));
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(CKR_OK, s_shim->C_GetSlotInfo(slot, &slotInfo));
    EXPECT_FALSE(slotInfo.flags & CKF_TOKEN_PRESENT);
    // Flags that no rule names stay as the module reported them.
    EXPECT_TRUE(slotInfo.flags & CKF_REMOVABLE_DEVICE);

    // No PIN from the caller: the reader's PIN pad "types" the rules' PIN.
    CK_SESSION_HANDLE session;
    // The rules change only the answers the shim reports, so a session still opens on the slot
    // that now claims to hold no token.
    ASSERT_EQ(CKR_OK, s_shim->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    Rules("token-flags +0x100\npin 9999\n");
    // With no PIN passed, the shim logs in with the rules' PIN. A wrong one there fails just as a
    // wrong typed PIN would.
    EXPECT_EQ(CKR_PIN_INCORRECT, s_shim->C_Login(session, CKU_USER, nullptr, 0));
    Rules("token-flags +0x100\npin 1234\n");
    EXPECT_EQ(CKR_OK, s_shim->C_Login(session, CKU_USER, nullptr, 0));
    CK_SESSION_INFO sessionInfo;
    ASSERT_EQ(CKR_OK, s_shim->C_GetSessionInfo(session, &sessionInfo));
    // The state is a read-only user state because the session was opened without CKF_RW_SESSION.
    EXPECT_EQ(CKS_RO_USER_FUNCTIONS, sessionInfo.state);
    EXPECT_EQ(CKR_OK, s_shim->C_CloseSession(session));
}

// One deleter type serves every OpenSSL object here; the overload is chosen by the pointer type.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// OpenSSL's SM2 verification of r || s (big-endian halves) over the digest e as given.
bool VerifiesOverDigest(EVP_PKEY* key, const Bytes& e, const Bytes& rs) {
    // rs must hold at least 64 bytes: r is read from the first 32 and s from the next 32.
    // EVP_PKEY_verify takes a DER-encoded signature, so the pair is rebuilt as an ECDSA_SIG and
    // encoded.
    std::unique_ptr<ECDSA_SIG, Free> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(rs.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(rs.data() + 32, 32, nullptr);
    // Until ECDSA_SIG_set0 succeeds, the signature does not own r and s, so this path frees them
    // itself.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int size = i2d_ECDSA_SIG(sig.get(), &der);
    std::unique_ptr<EVP_PKEY_CTX, Free> ctx(EVP_PKEY_CTX_new(key, nullptr));
    const bool ok = size > 0 && ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                    EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(size), e.data(), e.size()) == 1;
    // i2d_ECDSA_SIG allocated der, and OpenSSL memory is freed with OPENSSL_free.
    OPENSSL_free(der);
    return ok;
}

class Sm2TokenDoubleTest : public ::testing::Test {
protected:
    // The variables are set before the module loads, so the token finds its key and certificate
    // files.
    static void SetUpTestSuite() {
        setenv(npq_p11::kSm2KeyVariable, NPQ_TEST_DATA_DIR "/signing/sm2_key.pem", 1);
        setenv(npq_p11::kSm2CertificateVariable, NPQ_TEST_DATA_DIR "/signing/sm2_cert.der", 1);
        s_token = npqtest::ModuleFunctions(NPQ_TEST_P11_DOUBLE_DIR "/libnpq_p11_sm2_token.so");
        if (s_token) s_token->C_Initialize(nullptr);
    }
    static void TearDownTestSuite() {
        if (s_token) s_token->C_Finalize(nullptr);
    }
    void SetUp() override {
        ASSERT_TRUE(s_token);
        // Each test gets a fresh session on the double's single slot, closed again in TearDown.
        ASSERT_EQ(CKR_OK, s_token->C_OpenSession(npq_p11::kSm2Slot, CKF_SERIAL_SESSION, nullptr, nullptr, &m_session));
    }
    void TearDown() override { s_token->C_CloseSession(m_session); }

    // The handles of the objects of this class.
    std::vector<CK_OBJECT_HANDLE> Find(CK_OBJECT_CLASS objectClass) {
        CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                  {CKA_ID, const_cast<unsigned char*>(npq_p11::kSm2KeyId), sizeof npq_p11::kSm2KeyId}};
        std::vector<CK_OBJECT_HANDLE> found(8);
        CK_ULONG count = 0;
        EXPECT_EQ(CKR_OK, s_token->C_FindObjectsInit(m_session, pattern, 2));
        EXPECT_EQ(CKR_OK, s_token->C_FindObjects(m_session, found.data(), found.size(), &count));
        EXPECT_EQ(CKR_OK, s_token->C_FindObjectsFinal(m_session));
        found.resize(count);
        return found;
    }

    // The first call, with no buffer, only asks for the length; the second fills the buffer. A
    // refused attribute gives no bytes, just as an empty one would.
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE a = {type, nullptr, 0};
        if (s_token->C_GetAttributeValue(m_session, object, &a, 1) != CKR_OK) return {};
        Bytes value(a.ulValueLen);
        a.pValue = value.data();
        EXPECT_EQ(CKR_OK, s_token->C_GetAttributeValue(m_session, object, &a, 1));
        return value;
    }

    // Takes the PIN by value so that data() gives the writable buffer the CK_UTF8CHAR* parameter
    // needs.
    CK_RV Login(std::string pin) {
        return s_token->C_Login(m_session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    }

    static CK_FUNCTION_LIST* s_token;
    CK_SESSION_HANDLE m_session = 0;
};
CK_FUNCTION_LIST* Sm2TokenDoubleTest::s_token = nullptr;

TEST_F(Sm2TokenDoubleTest, PublicObjectsWithoutLoginAndTheKeyAfter) {
    CK_TOKEN_INFO info;
    ASSERT_EQ(CKR_OK, s_token->C_GetTokenInfo(npq_p11::kSm2Slot, &info));
    // Compares only 8 bytes, the length of kSm2TokenSerial, because the field is space-padded.
    EXPECT_EQ(std::string(npq_p11::kSm2TokenSerial), std::string(reinterpret_cast<char*>(info.serialNumber), 8));
    EXPECT_TRUE(info.flags & CKF_LOGIN_REQUIRED);

    const auto certificates = Find(CKO_CERTIFICATE);
    ASSERT_EQ(1u, certificates.size());
    EXPECT_EQ(ReadFile(NPQ_TEST_DATA_DIR "/signing/sm2_cert.der"), Attribute(certificates[0], CKA_VALUE));
    EXPECT_EQ(1u, Find(CKO_PUBLIC_KEY).size());
    // The private key stays hidden until login, while the certificate and public key are public.
    EXPECT_TRUE(Find(CKO_PRIVATE_KEY).empty());

    EXPECT_EQ(CKR_PIN_INCORRECT, Login("000000"));
    ASSERT_EQ(CKR_OK, Login(npq_p11::kSm2Pin));
    const auto keys = Find(CKO_PRIVATE_KEY);
    ASSERT_EQ(1u, keys.size());
    EXPECT_EQ(Bytes{CK_TRUE}, Attribute(keys[0], CKA_SIGN));
    CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
    // The private value may not be read even after login.
    EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, s_token->C_GetAttributeValue(m_session, keys[0], &value, 1));
    EXPECT_EQ(CKR_OK, s_token->C_Logout(m_session));
}

TEST_F(Sm2TokenDoubleTest, SignsTheDigestWithItsOwnMechanism) {
    const Bytes certificate = ReadFile(NPQ_TEST_DATA_DIR "/signing/sm2_cert.der");
    const unsigned char* p = certificate.data();
    // cert owns the parsed certificate. publicKey comes from a get0 call, so it is borrowed and
    // lives only as long as cert.
    std::unique_ptr<X509, Free> cert(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())));
    ASSERT_TRUE(cert);
    EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());

    ASSERT_EQ(CKR_OK, Login(npq_p11::kSm2Pin));
    const CK_OBJECT_HANDLE key = Find(CKO_PRIVATE_KEY).at(0);
    CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};
    // Only the double's own mechanism is accepted, and the public key may not sign with it.
    EXPECT_EQ(CKR_MECHANISM_INVALID, s_token->C_SignInit(m_session, &ecdsa, key));
    CK_MECHANISM sm2 = {npq_p11::kSm2Mechanism, nullptr, 0};
    EXPECT_EQ(CKR_KEY_FUNCTION_NOT_PERMITTED, s_token->C_SignInit(m_session, &sm2, Find(CKO_PUBLIC_KEY).at(0)));

    Bytes e(32);
    // A fixed 32-byte digest: e[0] = 0xA5, e[1] = 0xA5 ^ 7 = 0xA2, e[2] = 0xA5 ^ 14 = 0xAB. The
    // largest product, 31 * 7 = 217, still fits a byte.
    for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
    ASSERT_EQ(CKR_OK, s_token->C_SignInit(m_session, &sm2, key));
    CK_ULONG size = 0;
    // Asking for the size with a null buffer gives 64 and leaves the operation open for the call
    // that signs.
    ASSERT_EQ(CKR_OK, s_token->C_Sign(m_session, e.data(), e.size(), nullptr, &size));
    ASSERT_EQ(64u, size);
    Bytes signature(size);
    ASSERT_EQ(CKR_OK, s_token->C_Sign(m_session, e.data(), e.size(), signature.data(), &size));
    EXPECT_TRUE(VerifiesOverDigest(publicKey, e, signature));
    Bytes other = e;
    // Flipping one bit of the digest must make verification fail, showing that the signature is
    // bound to e.
    other[31] ^= 1;
    EXPECT_FALSE(VerifiesOverDigest(publicKey, other, signature));

    // The operation ended with the signature; a digest of another size is refused.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, s_token->C_Sign(m_session, e.data(), e.size(), signature.data(), &size));
    ASSERT_EQ(CKR_OK, s_token->C_SignInit(m_session, &sm2, key));
    // A 20-byte input is refused, since the mechanism takes exactly 32 bytes.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, s_token->C_Sign(m_session, e.data(), 20, signature.data(), &size));
    EXPECT_EQ(CKR_OK, s_token->C_Logout(m_session));
    // After logout the private key can no longer start a signature.
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, s_token->C_SignInit(m_session, &sm2, key));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, s_token->C_EncryptInit(m_session, &sm2, key));
}

}  // namespace
