// Hash objects and PKCS #1 v1.5 signatures of the software RSA provider, checked against golden
// bytes that OpenSSL makes with the same key (the scheme is deterministic) and by verifying.
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "tests/providers/provider_fixture.h"

namespace provtest {
namespace {

// Sizes the buffer for the largest digest OpenSSL can make, then trims it to the length EVP_Digest
// reports, such as 20 bytes for SHA-1 or 32 for SHA-256.
Bytes Digest(const EVP_MD* md, const Bytes& msg) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out.data(), &size, md, nullptr), 1);
    out.resize(size);
    return out;
}

// The PKCS #1 v1.5 signature OpenSSL makes over the message's digest, most significant byte first.
Bytes GoldenSignature(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg) {
    // The message is hashed here and the digest is signed, not the message. Setting the signature
    // digest makes OpenSSL wrap the digest in that algorithm's DigestInfo before the PKCS #1 v1.5
    // padding, so the result is comparable with a signature over a provider hash object.
    const Bytes digest = Digest(md, msg);
    std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t size = 0;
    // The first EVP_PKEY_sign is given a null output, so it only reports the buffer size needed
    // for the call that follows.
    EXPECT_TRUE(ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
                EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()) == 1);
    Bytes signature(size);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()), 1);
    // The size from the null-output call can be an upper bound, so the buffer is trimmed to the
    // length actually written.
    signature.resize(size);
    return signature;
}

// EVP_DigestVerify hashes the message itself, so this checks the signature against the message and
// not a digest; the signature must be most significant byte first.
bool Verifies(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg, const Bytes& bigEndian) {
    std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), bigEndian.data(), bigEndian.size(), msg.data(), msg.size()) == 1;
}

// The provider's signatures come out least significant byte first, while OpenSSL writes and reads
// them most significant byte first, so every comparison goes through this. The argument is taken
// by value, so the caller's bytes are left as they were.
Bytes Reversed(Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

using RsaSignatureTest = TwoKeyContainerTest<Alg::Rsa>;

TEST_F(RsaSignatureTest, EveryHashAndKeySpecMatchesOpenSsl) {
    // Each case pairs a provider algorithm id with the OpenSSL digest that must give the same
    // signature. The message sizes include 0, 16384 and 16385 (at and one past the value passed as
    // HashMessage's last argument) and 40000, which is more than twice that value.
    struct Case {
        ALG_ID algId;
        const EVP_MD* md;
        DWORD spec;
        std::size_t messageSize;
    } cases[] = {
        {CALG_SHA1, EVP_sha1(), AT_KEYEXCHANGE, 40000},   {CALG_SHA_256, EVP_sha256(), AT_KEYEXCHANGE, 40000},
        {CALG_SHA1, EVP_sha1(), AT_SIGNATURE, 16384},     {CALG_SHA_256, EVP_sha256(), AT_SIGNATURE, 16385},
        {CALG_SHA_256, EVP_sha256(), AT_SIGNATURE, 0},    {CALG_MD5, EVP_md5(), AT_KEYEXCHANGE, 1000},
        {CALG_SHA_384, EVP_sha384(), AT_SIGNATURE, 1000}, {CALG_SHA_512, EVP_sha512(), AT_KEYEXCHANGE, 1000},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE labels every failure in this iteration with its case; without it, the loop
        // would report the same source lines for all eight cases.
        SCOPED_TRACE(testing::Message() << "algorithm " << std::hex << c.algId << " spec " << c.spec << " size "
                                        << std::dec << c.messageSize);
        // The fixture's container holds two keys, and the key spec picks which OpenSSL key the
        // size and the golden signature come from.
        EVP_PKEY* key = c.spec == AT_SIGNATURE ? SignatureKey() : ExchangeKey();
        const Bytes msg = Message(c.messageSize);
        HashHandle hash;
        HashMessage(&hash, prov_.get(), c.algId, msg, 16384);
        const Bytes signature = SignHash(hash.get(), c.spec);
        // An RSA signature is exactly as long as the modulus in bytes, so a wrong length stops
        // this case before the byte comparisons.
        ASSERT_EQ(signature.size(), static_cast<std::size_t>(EVP_PKEY_get_size(key)));
        // PKCS #1 v1.5 padding has no random part, so the reversed provider signature must equal
        // OpenSSL's byte for byte. The verification that follows also checks it against the
        // message itself.
        EXPECT_EQ(Reversed(signature), GoldenSignature(key, c.md, msg));
        EXPECT_TRUE(Verifies(key, c.md, msg, Reversed(signature)));
    }
}

TEST_F(RsaSignatureTest, HashParametersAndState) {
    const Bytes msg = Message(5000);
    HashHandle hash;
    HashMessage(&hash, prov_.get(), CALG_SHA_256, msg, 777);
    DWORD value = 0;
    DWORD size = sizeof(value);
    // size starts at sizeof(DWORD) and keeps that value after each call, so it is reused for
    // HP_HASHSIZE, which is 32 bytes for SHA-256.
    ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_ALGID, reinterpret_cast<BYTE*>(&value), &size, 0));
    EXPECT_EQ(value, CALG_SHA_256);
    ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&value), &size, 0));
    EXPECT_EQ(value, 32u);

    // A buffer too small for the value changes nothing: more data is still taken.
    Bytes digest(16);
    // 16 bytes is half of SHA-256's 32-byte value, so this read must fail.
    size = static_cast<DWORD>(digest.size());
    // The error is poisoned first, so the check proves this failing call set ERROR_MORE_DATA
    // itself rather than leaving an older value.
    SetLastError(kPoison);
    EXPECT_FALSE(CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &size, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    // On a short buffer the needed size is written back into size. The hash is not finalised,
    // which is why the CryptHashData that follows still succeeds.
    EXPECT_EQ(size, 32u);
    const Bytes tail = Message(100);
    ASSERT_TRUE(CryptHashData(hash.get(), tail.data(), static_cast<DWORD>(tail.size()), 0)) << std::hex << GetLastError();
    // The expected digest covers the first message and then the 100-byte tail, in the order both
    // went into the same hash object.
    Bytes whole = msg;
    whole.insert(whole.end(), tail.begin(), tail.end());

    digest.resize(32);
    size = 32;
    // With 32 bytes of room the read succeeds, and the value covers msg plus tail because the
    // earlier short read did not close the hash.
    ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &size, 0));
    EXPECT_EQ(digest, Digest(EVP_sha256(), whole));
    // Once read, the value is final; signing still signs it.
    SetLastError(kPoison);
    // The refused data changes nothing, so the signature still equals OpenSSL's over msg plus
    // tail.
    EXPECT_FALSE(CryptHashData(hash.get(), tail.data(), static_cast<DWORD>(tail.size()), 0));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_HASH_STATE));
    EXPECT_EQ(Reversed(SignHash(hash.get(), AT_SIGNATURE)), GoldenSignature(SignatureKey(), EVP_sha256(), whole));
}

TEST_F(RsaSignatureTest, SignatureBufferProtocol) {
    const Bytes msg = Message(300);
    const Bytes golden = GoldenSignature(ExchangeKey(), EVP_sha1(), msg);
    HashHandle hash;
    HashMessage(&hash, prov_.get(), CALG_SHA1, msg, 16384);
    DWORD size = 0;
    // A null output buffer asks only for the size, which must match OpenSSL's signature length for
    // the exchange key.
    ASSERT_TRUE(CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(size, golden.size());
    Bytes signature(size);
    // 8 bytes is too small for any of these signatures. The call fails with ERROR_MORE_DATA and
    // writes the full length into small, which equals the size query's answer.
    DWORD small = 8;
    SetLastError(kPoison);
    EXPECT_FALSE(CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, 0, signature.data(), &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(small, golden.size());
    // size still holds the exact length, so this call fills the buffer, and the reversed bytes
    // must equal the golden signature.
    ASSERT_TRUE(CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size));
    EXPECT_EQ(Reversed(signature), golden);
    // Signing the same hash again gives the same bytes.
    EXPECT_EQ(Reversed(SignHash(hash.get(), AT_KEYEXCHANGE)), golden);
}

// The digest is set directly through HP_HASHVAL and no data is hashed. GoldenSignature also signs
// the SHA-256 digest of msg, so the two signatures must match.
TEST_F(RsaSignatureTest, SetHashValueIsSigned) {
    const Bytes msg = Message(64);
    const Bytes digest = Digest(EVP_sha256(), msg);
    HashHandle hash;
    ASSERT_TRUE(CryptCreateHash(prov_.get(), CALG_SHA_256, 0, 0, hash.out()));
    ASSERT_TRUE(CryptSetHashParam(hash.get(), HP_HASHVAL, digest.data(), 0)) << std::hex << GetLastError();
    EXPECT_EQ(Reversed(SignHash(hash.get(), AT_SIGNATURE)), GoldenSignature(SignatureKey(), EVP_sha256(), msg));
}

TEST_F(RsaSignatureTest, SignaturesThatMustFail) {
    // This new container holds only an exchange key, so a signature-key signature has no key to
    // use.
    ProvHandle half;
    Acquire(&half, pal::kRsaSoftProviderName, "exchange-only", CRYPT_NEWKEYSET);
    Import(half.get(), ExchangeKey(), AT_KEYEXCHANGE);
    ProvHandle verify;
    // A verification context has no container and so no key of either spec.
    Acquire(&verify, pal::kRsaSoftProviderName, "", CRYPT_VERIFYCONTEXT);
    struct Case {
        const char* what;
        HCRYPTPROV prov;
        DWORD spec;
        DWORD flags;
        HRESULT expected;
    } cases[] = {
        {"no signature key", half.get(), AT_SIGNATURE, 0, NTE_NO_KEY},
        {"verification context", verify.get(), AT_KEYEXCHANGE, 0, NTE_NO_KEY},
        {"flags", prov_.get(), AT_KEYEXCHANGE, 1, NTE_BAD_FLAGS},
    };
    // Each case already fails at the size query (null output buffer), so key and flag checks come
    // before any length is reported. The flag value 1 is the one rejected with NTE_BAD_FLAGS here.
    for (const Case& c : cases) {
        HashHandle hash;
        HashMessage(&hash, c.prov, CALG_SHA_256, Message(10), 16384);
        DWORD size = 0;
        SetLastError(kPoison);
        EXPECT_FALSE(CryptSignHashW(hash.get(), c.spec, nullptr, c.flags, nullptr, &size)) << c.what;
        EXPECT_EQ(GetLastError(), Code(c.expected)) << c.what;
    }
}

// A context signs with the key it read first (by CryptGetUserKey or by signing), as a key handle
// would, even when the container changes or goes behind it; a key stored through the context
// replaces the one it read, and a new context reads the container.
TEST_F(RsaSignatureTest, SigningUsesTheKeyTheContextRead) {
    const Bytes msg = Message(100);
    // Hashes msg on the given context and checks its AT_SIGNATURE signature against OpenSSL's for
    // the expected key; the label names the situation in any failure.
    auto signs = [&](HCRYPTPROV prov, EVP_PKEY* expected, const char* what) {
        HashHandle hash;
        HashMessage(&hash, prov, CALG_SHA_256, msg, 16384);
        EXPECT_EQ(Reversed(SignHash(hash.get(), AT_SIGNATURE)), GoldenSignature(expected, EVP_sha256(), msg)) << what;
    };
    KeyHandle held;
    // Reading the signature key fixes it for prov_. The handle is released straight away, yet the
    // context keeps the key it read.
    ASSERT_TRUE(CryptGetUserKey(prov_.get(), AT_SIGNATURE, held.out()));
    held.reset();
    {
        ProvHandle other;
        // A second context on the "signer" container stores the exchange key as its signature key
        // and is released at the end of the block.
        Acquire(&other, pal::kRsaSoftProviderName, "signer", 0);
        Import(other.get(), ExchangeKey(), AT_SIGNATURE);
    }
    // prov_ still signs with the key it read before the container changed.
    signs(prov_.get(), SignatureKey(), "key read before the container changed");
    {
        ProvHandle fresh;
        Acquire(&fresh, pal::kRsaSoftProviderName, "signer", 0);
        // A context opened after the change reads the container, so it signs with the exchange
        // key.
        signs(fresh.get(), ExchangeKey(), "new context without a key read");
    }

    // Two imports go through prov_, and the second replaces the first, so the exchange key is the
    // one prov_ signs with afterwards.
    Import(prov_.get(), SignatureKey(), AT_SIGNATURE);
    Import(prov_.get(), ExchangeKey(), AT_SIGNATURE);
    signs(prov_.get(), ExchangeKey(), "key stored through the context");

    HCRYPTPROV deleted = 0;
    // CRYPT_DELETEKEYSET removes the container, but prov_ keeps signing with the key it holds. The
    // failed reopen with NTE_BAD_KEYSET shows the container is really gone.
    ASSERT_TRUE(CryptAcquireContextW(&deleted, u"signer", pal::kRsaSoftProviderName, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    signs(prov_.get(), ExchangeKey(), "container deleted after the context read the key");
    HCRYPTPROV gone = 0;
    SetLastError(kPoison);
    EXPECT_FALSE(CryptAcquireContextW(&gone, u"signer", pal::kRsaSoftProviderName, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_KEYSET));
}

TEST_F(RsaSignatureTest, GeneratedKeySigns) {
    ProvHandle prov;
    Acquire(&prov, pal::kRsaSoftProviderName, "generated", CRYPT_NEWKEYSET);
    KeyHandle key;
    // The upper 16 bits of the flags carry the key length in bits, here 1024, and the lower bits
    // carry CRYPT_EXPORTABLE.
    ASSERT_TRUE(CryptGenKey(prov.get(), AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, key.out()))
        << std::hex << GetLastError();
    EvpPkeyPtr pub = ExportedPublicKey(key.get());
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), 1024);
    const Bytes msg = Message(100);
    HashHandle hash;
    HashMessage(&hash, prov.get(), CALG_SHA_256, msg, 16384);
    const Bytes signature = SignHash(hash.get(), AT_SIGNATURE);
    // 1024 bits / 8 = 128 bytes, which is the length of every signature made with this key.
    EXPECT_EQ(signature.size(), 128u);
    EXPECT_TRUE(Verifies(pub.get(), EVP_sha256(), msg, Reversed(signature)));

    // The handle starts nonzero so that the last check can show a refused CryptGenKey clears it to
    // 0.
    HCRYPTKEY refused = 0x1234;
    SetLastError(kPoison);
    // A 512-bit length in the upper 16 bits is refused with NTE_BAD_FLAGS.
    EXPECT_FALSE(CryptGenKey(prov.get(), AT_SIGNATURE, 512u << 16, &refused));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_FLAGS));
    EXPECT_EQ(refused, 0u);
}

// Contexts are independent: several threads, each with its own context on the same container,
// sign at once and every signature is the golden one.
TEST_F(RsaSignatureTest, ContextsOnSeveralThreads) {
    const Bytes msg = Message(3000);
    // The golden signature is reversed once here, so each thread can compare the provider's
    // least-significant-first output directly.
    const Bytes golden = Reversed(GoldenSignature(SignatureKey(), EVP_sha256(), msg));
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    // Each thread counts its successes only in its own slot, so no two threads write the same
    // element.
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            HCRYPTPROV prov = 0;
            // A thread that cannot open the container returns with its count at 0, which the final
            // comparison reports.
            if (!CryptAcquireContextW(&prov, u"signer", pal::kRsaSoftProviderName, PROV_RSA_FULL, 0)) return;
            for (int round = 0; round < kRounds; ++round) {
                HCRYPTHASH hash = 0;
                // size starts at the golden length, so a single signing call fills the buffer
                // without a size query.
                DWORD size = static_cast<DWORD>(golden.size());
                Bytes signature(size);
                // The chain stops at the first failing step, and any failure or byte mismatch
                // leaves the round uncounted.
                if (CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash) &&
                    CryptHashData(hash, msg.data(), static_cast<DWORD>(msg.size()), 0) &&
                    CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &size) && signature == golden)
                    ++good[static_cast<std::size_t>(t)];
                // The hash is destroyed whenever it was created, even if hashing or signing
                // failed.
                if (hash) CryptDestroyHash(hash);
            }
            CryptReleaseContext(prov, 0);
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Every thread must have made a golden signature in all 10 rounds.
    EXPECT_EQ(good, std::vector<int>(kThreads, kRounds));
}

TEST_F(RsaSignatureTest, HashOutlivesItsReleasedContext) {
    const Bytes msg = Message(2000);
    HashHandle hash;
    HashMessage(&hash, prov_.get(), CALG_SHA1, msg, 500);
    KeyHandle key;
    ASSERT_TRUE(CryptGetUserKey(prov_.get(), AT_SIGNATURE, key.out()));
    // release() takes the context out of the fixture's handle, so it is released only here. The
    // hash and key made from it are then used after it is gone.
    ASSERT_TRUE(CryptReleaseContext(prov_.release(), 0));
    // The hash made on the released context still signs with the key that context held, and the
    // result is the golden SHA-1 signature.
    EXPECT_EQ(Reversed(SignHash(hash.get(), AT_SIGNATURE)), GoldenSignature(SignatureKey(), EVP_sha1(), msg));
    DWORD size = 0;
    // The key handle from the released context still answers an export size query.
    EXPECT_TRUE(CryptExportKey(key.get(), 0, NPQ_SPKI_PUBLICKEYBLOB_TYPE, 0, nullptr, &size)) << std::hex << GetLastError();
}

}  // namespace
}  // namespace provtest
