// SM3 hash objects and SM2 signatures of the software SM2 provider. SM2 signatures are randomised,
// so each one is checked by verifying it with OpenSSL under the default identity, over the
// original message.
#include <openssl/ec.h>

#include <algorithm>
#include <cstring>

#include "tests/providers/provider_fixture.h"

namespace provtest {
namespace {

// Deleter that frees the ECDSA_SIG holding r and s on every return path of ToDer.
struct EcdsaSigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// The default SM2 user identity. Verifies folds it into the signed data unless a different
// identity is passed.
constexpr char kIdentity[] = "1234567812345678";

// The 64-byte r || s (each half least significant byte first) as DER ECDSA-Sig-Value.
Bytes ToDer(const Bytes& raw) {
    // Any size other than 64 gives an empty result, which Verifies treats as failure. Each 32-byte
    // half is reversed because BN_bin2bn reads most significant byte first.
    if (raw.size() != 64) return {};
    Bytes r(raw.begin(), raw.begin() + 32);
    Bytes s(raw.begin() + 32, raw.end());
    std::reverse(r.begin(), r.end());
    std::reverse(s.begin(), s.end());
    std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
    BIGNUM* br = BN_bin2bn(r.data(), 32, nullptr);
    BIGNUM* bs = BN_bin2bn(s.data(), 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of the two numbers only on success, so on any failure here
    // they are freed by hand.
    if (!sig || !br || !bs || ECDSA_SIG_set0(sig.get(), br, bs) != 1) {
        BN_free(br);
        BN_free(bs);
        return {};
    }
    // The first i2d_ECDSA_SIG call, with a null output, only measures the DER length. The second
    // writes through p and advances it.
    const int size = i2d_ECDSA_SIG(sig.get(), nullptr);
    Bytes der(static_cast<std::size_t>(size));
    unsigned char* p = der.data();
    i2d_ECDSA_SIG(sig.get(), &p);
    return der;
}

// The identity is set on a key context that is attached to the digest context, so
// EVP_DigestVerifyInit uses that key context and the identity enters the hashed data.
bool Verifies(EVP_PKEY* key, const Bytes& msg, const Bytes& raw, const char* identity = kIdentity) {
    const Bytes der = ToDer(raw);
    std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> md(EVP_MD_CTX_new());
    std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> pctx(EVP_PKEY_CTX_new(key, nullptr));
    if (der.empty() || !md || !pctx || EVP_PKEY_CTX_set1_id(pctx.get(), identity, std::strlen(identity)) != 1)
        return false;
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
           EVP_DigestVerify(md.get(), der.data(), der.size(), msg.data(), msg.size()) == 1;
}

using Sm2SignatureTest = TwoKeyContainerTest<Alg::Sm2>;

TEST_F(Sm2SignatureTest, SignaturesVerifyUnderTheDefaultIdentity) {
    struct Case {
        DWORD spec;
        std::size_t messageSize;
        bool readValueFirst;  // HP_HASHVAL read before signing, as a signer that traces it does
    } cases[] = {
        {AT_SIGNATURE, 40000, false}, {AT_KEYEXCHANGE, 40000, false}, {AT_SIGNATURE, 16384, true},
        {AT_KEYEXCHANGE, 1, true},    {AT_SIGNATURE, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "spec " << c.spec << " size " << c.messageSize);
        EVP_PKEY* key = c.spec == AT_SIGNATURE ? SignatureKey() : ExchangeKey();
        EVP_PKEY* otherKey = c.spec == AT_SIGNATURE ? ExchangeKey() : SignatureKey();
        const Bytes msg = Message(c.messageSize);
        HashHandle hash;
        HashMessage(&hash, prov_.get(), CALG_SM3, msg, 16384);
        // Reading the value finalises the hash, and the signature made afterwards must still
        // verify over the message.
        if (c.readValueFirst) {
            DWORD size = 0;
            ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHVAL, nullptr, &size, 0));
            ASSERT_EQ(size, 32u);
            Bytes value(size);
            ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHVAL, value.data(), &size, 0));
        }
        const Bytes signature = SignHash(hash.get(), c.spec);
        ASSERT_EQ(signature.size(), 64u);
        EXPECT_TRUE(Verifies(key, msg, signature));
        // The same signature must fail under the other key and under a different identity, so the
        // passing check above cannot come from a verification that ignores the key or the
        // identity.
        EXPECT_FALSE(Verifies(otherKey, msg, signature)) << "signed with the other key";
        EXPECT_FALSE(Verifies(key, msg, signature, "other identity")) << "identity not folded in";
    }
}

TEST_F(Sm2SignatureTest, SignaturesAreRandomisedAndEachVerifies) {
    const Bytes msg = Message(100);
    HashHandle first;
    HashHandle second;
    HashMessage(&first, prov_.get(), CALG_SM3, msg, 16384);
    // Both hashes take the same message, fed differently (16384 against 7 as HashMessage's last
    // argument). The signatures must differ in their bytes, yet both must verify.
    HashMessage(&second, prov_.get(), CALG_SM3, msg, 7);
    const Bytes a = SignHash(first.get(), AT_SIGNATURE);
    const Bytes b = SignHash(second.get(), AT_SIGNATURE);
    EXPECT_NE(a, b);
    EXPECT_TRUE(Verifies(SignatureKey(), msg, a));
    EXPECT_TRUE(Verifies(SignatureKey(), msg, b));
}

TEST_F(Sm2SignatureTest, GeneratedKeySigns) {
    ProvHandle prov;
    Acquire(&prov, pal::kSm2SoftProviderName, "generated", CRYPT_NEWKEYSET);
    KeyHandle key;
    // Flags are 0 here: no key length is given in the upper bits for SM2.
    ASSERT_TRUE(CryptGenKey(prov.get(), AT_SIGNATURE, 0, key.out())) << std::hex << GetLastError();
    EvpPkeyPtr pub = ExportedPublicKey(key.get());
    ASSERT_NE(pub, nullptr);
    const Bytes msg = Message(500);
    HashHandle hash;
    HashMessage(&hash, prov.get(), CALG_SM3, msg, 16384);
    const Bytes signature = SignHash(hash.get(), AT_SIGNATURE);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(Verifies(pub.get(), msg, signature));
}

TEST_F(Sm2SignatureTest, VerificationContextHashesTheDataAlone) {
    ProvHandle verify;
    Acquire(&verify, pal::kSm2SoftProviderName, "", CRYPT_VERIFYCONTEXT);
    const Bytes msg = Message(3000);
    HashHandle hash;
    // With no key in the context, the SM3 value covers the data alone, so it must equal OpenSSL's
    // plain SM3 digest of the message.
    HashMessage(&hash, verify.get(), CALG_SM3, msg, 1000);
    Bytes value(32);
    DWORD size = 32;
    ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHVAL, value.data(), &size, 0));
    Bytes expected(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), expected.data(), &n, EVP_sm3(), nullptr), 1);
    expected.resize(n);
    EXPECT_EQ(value, expected);
    SetLastError(kPoison);
    // size still holds 32 from the read, and the null buffer makes this a size query, which
    // already fails because the verification context has no key.
    EXPECT_FALSE(CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), Code(NTE_NO_KEY));
}

using ProviderAlgorithmTest = PlatformRootTest;

// Each provider refuses hash ids it does not support with NTE_BAD_ALGID. The handle starts at
// 0x1234 so the last check shows it is cleared to 0 on failure.
TEST_F(ProviderAlgorithmTest, HashAlgorithmAProviderLacksIsBadAlgid) {
    struct Case {
        const ProviderCase& provider;
        ALG_ID algId;
    } cases[] = {
        {RsaProvider(), CALG_SM3}, {RsaProvider(), 0x8001}, {Sm2Provider(), CALG_SHA1}, {Sm2Provider(), CALG_SHA_256},
    };
    for (const Case& c : cases) {
        ProvHandle prov;
        Acquire(&prov, c.provider.name, "", CRYPT_VERIFYCONTEXT);
        HCRYPTHASH hash = 0x1234;
        SetLastError(kPoison);
        EXPECT_FALSE(CryptCreateHash(prov.get(), c.algId, 0, 0, &hash)) << c.provider.label << " " << c.algId;
        EXPECT_EQ(GetLastError(), Code(NTE_BAD_ALGID)) << c.provider.label << " " << c.algId;
        EXPECT_EQ(hash, 0u);
    }
}

}  // namespace
}  // namespace provtest
