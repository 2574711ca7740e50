// The SM3 hash and SM2 verifier written for the platform without SM2, held against the published
// test vectors and against OpenSSL: every signature OpenSSL makes verifies, and on every tampered
// input both give the same verdict.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pal/sm2_verify.h"
#include "pal/sm3.h"
#include "pal/wincrypt_prov.h"
#include "tests/pal/cert_fixture.h"

namespace {

using certtest::Bytes;

// Writes each byte as two lower-case hex digits, high nibble first, matching the form of the
// published digests.
std::string Hex(const pal::Sm3::Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

TEST(Sm3, GivesThePublishedDigests) {
    std::string abcd;
    // Sixteen copies of "abcd" make 64 bytes, one full SM3 block, so its padding needs a second
    // block.
    for (int i = 0; i < 16; ++i) abcd += "abcd";
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {abcd, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    for (const auto& c : cases) {
        pal::Sm3 whole;
        whole.Update(c.message.data(), c.message.size());
        EXPECT_EQ(Hex(whole.Final()), c.digest) << c.message;
        // Fed a byte at a time, across the block boundary of the longer one.
        pal::Sm3 bytewise;
        // Update with one byte per call must carry partial-block state across calls and give the
        // same digest.
        for (char ch : c.message) bytewise.Update(&ch, 1);
        EXPECT_EQ(Hex(bytewise.Final()), c.digest) << c.message;
    }
}

TEST(Sm3, AgreesWithOpenSslAroundThePaddingBoundaries) {
    // Fixed seed so a failing size repeats.
    std::mt19937 random(7);
    // Sizes sit at the padding limits of 64-byte blocks. With 0x80 and an 8-byte length added, 55
    // bytes still fit one block (55 + 9 = 64) while 56 need two; 119 and 120 are the same limits
    // in the second block, and 0 is the empty message.
    for (std::size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000}) {
        Bytes data(size);
        for (BYTE& b : data) b = static_cast<BYTE>(random());
        pal::Sm3 ours;
        ours.Update(data.data(), data.size());
        pal::Sm3::Digest theirs{};
        unsigned int theirSize = 0;
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), theirs.data(), &theirSize, EVP_sm3(), nullptr), 1);
        EXPECT_EQ(Hex(ours.Final()), Hex(theirs)) << size;
    }
}

// Deleter so KeyPtr frees keys with EVP_PKEY_free.
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// The signature's r || s and OpenSSL's own verdict over raw inputs.
class OpenSslSm2 {
public:
    // Signs through Digest, which yields a DER ECDSA-Sig-Value, then writes r and s as 32-byte
    // big-endian numbers left-padded with zeros. It returns empty if decoding fails or a value
    // does not fit in 32 bytes.
    static Bytes Sign(EVP_PKEY* key, const Bytes& message) {
        Bytes der = Digest(key, message, nullptr);
        const unsigned char* p = der.data();
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
            d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())), ECDSA_SIG_free);
        Bytes raw(64);
        if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32) != 32 ||
            BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32) != 32)
            return {};
        return raw;
    }

    // Whether OpenSSL accepts r || s over message with the point x || y.
    static bool Verify(const Bytes& point, const Bytes& message, const Bytes& raw) {
        // Rebuilds DER from r || s so out-of-range values such as r = 0 still reach OpenSSL's
        // check; a point OpenSSL will not accept gives false.
        KeyPtr key = FromPoint(point);
        if (!key) return false;
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
        ECDSA_SIG_set0(sig.get(), BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
        unsigned char* der = nullptr;
        const int size = i2d_ECDSA_SIG(sig.get(), &der);
        // A failed encoding gives an empty signature, which then fails to verify.
        Bytes encoded(der, der + (size > 0 ? size : 0));
        OPENSSL_free(der);
        return !Digest(key.get(), message, &encoded).empty();
    }

    // x || y of key.
    static Bytes Point(EVP_PKEY* key) {
        // OpenSSL gives the uncompressed form 0x04 || x || y, 65 bytes; dropping the first byte
        // leaves the 64-byte x || y that VerifyWithPoint takes.
        Bytes encoded(65);
        std::size_t size = 0;
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size(), &size) != 1 ||
            size != 65)
            return {};
        return Bytes(encoded.begin() + 1, encoded.end());
    }

private:
    // Prefixes 0x04 and builds a public key on the SM2 group; the result is null when OpenSSL
    // refuses the point, for example one off the curve.
    static KeyPtr FromPoint(const Bytes& point) {
        Bytes encoded{0x04};
        encoded.insert(encoded.end(), point.begin(), point.end());
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr),
                                                                         EVP_PKEY_CTX_free);
        char group[] = "SM2";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                               OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()),
                               OSSL_PARAM_construct_end()};
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
            EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
            return nullptr;
        return KeyPtr(key);
    }

    // Signs (verify == nullptr) or verifies *verify; empty on failure.
    static Bytes Digest(EVP_PKEY* key, const Bytes& message, const Bytes* verify) {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                          EVP_PKEY_CTX_free);
        // SM2 hashes a value derived from the signer ID together with the message. OpenSSL must
        // therefore use the same pal::sm2::kSignerId as the verifier under test, or no signature
        // would match across the two.
        if (EVP_PKEY_CTX_set1_id(pctx.get(), pal::sm2::kSignerId, pal::sm2::kSignerIdSize) != 1) return {};
        // Attaching pctx makes the following Init calls use this context, which carries the ID.
        EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
        if (verify) {
            const bool ok = EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
                            EVP_DigestVerify(md.get(), verify->data(), verify->size(), message.data(),
                                             message.size()) == 1;
            return ok ? Bytes{1} : Bytes{};
        }
        // The first call only reports the maximum DER size. The second signs and gives the actual
        // size, which varies with r and s, so der is shrunk to it.
        std::size_t size = 0;
        if (EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key) != 1 ||
            EVP_DigestSign(md.get(), nullptr, &size, message.data(), message.size()) != 1)
            return {};
        Bytes der(size);
        if (EVP_DigestSign(md.get(), der.data(), &size, message.data(), message.size()) != 1) return {};
        der.resize(size);
        return der;
    }
};

// Passes the 64-byte point, the message and the 64-byte signature to the verifier under test.
HRESULT Ours(const Bytes& point, const Bytes& message, const Bytes& signature) {
    return pal::sm2::VerifyWithPoint(point.data(), message.data(), message.size(), signature.data());
}

// The order n, and r || s with r or s replaced by a value.
const Bytes kOrder = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                      0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23};
// half 0 replaces r (bytes 0–31) and half 1 replaces s (bytes 32–63); value must hold 32 bytes.
// The signature is taken by value, so the caller's copy stays intact.
Bytes WithHalf(Bytes signature, std::size_t half, const Bytes& value) {
    std::copy(value.begin(), value.end(), signature.begin() + static_cast<std::ptrdiff_t>(32 * half));
    return signature;
}

// A bit of value[from, to) flipped.
Bytes Flip(std::mt19937& random, Bytes value, std::size_t from, std::size_t to) {
    // Picks a byte in [from, to) and one of its eight bits; to must exceed from, which is why an
    // empty message gets no message case.
    value[from + random() % (to - from)] ^= static_cast<BYTE>(1u << (random() % 8));
    return value;
}

TEST(Sm2Verify, AcceptsOpenSslsSignaturesAndRejectsEveryTamperingAsOpenSslDoes) {
    // Fixed seed so messages and flips repeat; the keys come from OpenSSL's own generator.
    std::mt19937 random(20240601);
    Bytes previousPoint;
    for (int i = 0; i < 200; ++i) {
        KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
        ASSERT_TRUE(key);
        const Bytes point = OpenSslSm2::Point(key.get());
        ASSERT_EQ(point.size(), 64u);
        // Lengths run from 0 to 299, so the empty message is covered.
        Bytes message(random() % 300);
        for (BYTE& b : message) b = static_cast<BYTE>(random());
        const Bytes signature = OpenSslSm2::Sign(key.get(), message);
        ASSERT_EQ(signature.size(), 64u);
        // OpenSSL's verdict is checked first, so a disagreement is reported only for signatures
        // OpenSSL itself accepts.
        ASSERT_TRUE(OpenSslSm2::Verify(point, message, signature)) << i;
        EXPECT_EQ(Ours(point, message, signature), S_OK) << i;

        Bytes longer = message;
        // One extra zero byte changes the hashed input, so the unchanged signature must fail.
        longer.push_back(0);
        struct Case {
            const char* name;
            Bytes point, message, signature;
            HRESULT expected;
        };
        // A flipped bit in the point must be reported as a bad key, not a bad signature; the other
        // changes leave a valid key and must give a bad signature.
        std::vector<Case> cases = {
            {"r", point, message, Flip(random, signature, 0, 32), NTE_BAD_SIGNATURE},
            {"s", point, message, Flip(random, signature, 32, 64), NTE_BAD_SIGNATURE},
            {"one byte more", point, longer, signature, NTE_BAD_SIGNATURE},
            {"point off the curve", Flip(random, point, 0, 64), message, signature, NTE_BAD_PUBLIC_KEY},
        };
        if (!message.empty())
            cases.push_back({"message", point, Flip(random, message, 0, message.size()), signature, NTE_BAD_SIGNATURE});
        // From the second round on, the previous round's key is a valid key that did not make this
        // signature.
        if (!previousPoint.empty()) cases.push_back({"another key", previousPoint, message, signature, NTE_BAD_SIGNATURE});
        for (const Case& c : cases) {
            EXPECT_EQ(Ours(c.point, c.message, c.signature), c.expected) << c.name << " " << i;
            // OpenSSL must reject every tampered case too, so both give the same verdict.
            EXPECT_FALSE(OpenSslSm2::Verify(c.point, c.message, c.signature)) << c.name << " " << i;
        }
        previousPoint = point;
    }
}

// n - value for value < n, both big-endian.
Bytes OrderMinus(const Bytes& value) {
    // Subtracts byte by byte from the least significant end, carrying a borrow: the last bytes
    // 0x23 - 0x25 give -2, stored as 0xFE, with a borrow of 1 into the next byte.
    Bytes r(32);
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        const int d = kOrder[static_cast<std::size_t>(i)] - value[static_cast<std::size_t>(i)] - borrow;
        r[static_cast<std::size_t>(i)] = static_cast<BYTE>(d);
        borrow = d < 0;
    }
    return r;
}

TEST(Sm2Verify, RejectsROrSOutsideOneToNMinusOneAndASumOfN) {
    // The certificate fixture's SM2 key, signed and verified once as a baseline before the cases
    // alter the signature.
    EVP_PKEY* key = certtest::Key(certtest::KeyKind::kSm2);
    const Bytes point = OpenSslSm2::Point(key);
    const Bytes message = {'a', 'b', 'c'};
    const Bytes signature = OpenSslSm2::Sign(key, message);
    ASSERT_EQ(Ours(point, message, signature), S_OK);
    Bytes orderPlusOne = kOrder;
    // n ends in 0x23, so adding one changes only the last byte, with no carry.
    orderPlusOne.back() += 1;
    const Bytes zero(32, 0), ones(32, 0xFF);
    const Bytes r(signature.begin(), signature.begin() + 32);
    // r and s must each lie in 1..n-1, and r + s must not equal n; setting s = n - r keeps both
    // halves in range while making the sum exactly n.
    const struct {
        const char* name;
        Bytes signature;
    } cases[] = {
        {"r = 0", WithHalf(signature, 0, zero)},       {"s = 0", WithHalf(signature, 1, zero)},
        {"r = n", WithHalf(signature, 0, kOrder)},     {"s = n", WithHalf(signature, 1, kOrder)},
        {"r = n + 1", WithHalf(signature, 0, orderPlusOne)}, {"s = 2^256 - 1", WithHalf(signature, 1, ones)},
        {"r + s = n", WithHalf(signature, 1, OrderMinus(r))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ours(point, message, c.signature), NTE_BAD_SIGNATURE) << c.name;
        EXPECT_FALSE(OpenSslSm2::Verify(point, message, c.signature)) << c.name;
    }
    // (0, 0) is not a point of the curve, so it must fail as a bad key rather than a bad
    // signature.
    EXPECT_EQ(Ours(Bytes(64, 0), message, signature), NTE_BAD_PUBLIC_KEY) << "(0, 0)";
}

// Deleter so ContextPtr releases contexts with CertFreeCertificateContext.
struct ContextFree {
    void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

// Builds a DER certificate for a fixture key of the given kind and wraps it in a context; a null
// result is caught by the ASSERT in the test.
ContextPtr CertificateOf(certtest::KeyKind kind) {
    certtest::CertSpec spec;
    spec.key = kind;
    const Bytes der = certtest::MakeCertificate(spec);
    return ContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// The key as a certificate's SubjectPublicKeyInfo gives it, in the forms an SM2 key is written.
TEST(Sm2Verify, TakesOnlyAnSm2KeyFromTheCertificate) {
    const ContextPtr sm2 = CertificateOf(certtest::KeyKind::kSm2), ec = CertificateOf(certtest::KeyKind::kEc),
                     rsa = CertificateOf(certtest::KeyKind::kRsa1024);
    ASSERT_TRUE(sm2 && ec && rsa);
    const Bytes message = {'x', 'y', 'z'};
    // Signed with the fixture SM2 key; the S_OK cases show it is the key inside the sm2
    // certificate.
    const Bytes signature = OpenSslSm2::Sign(certtest::Key(certtest::KeyKind::kSm2), message);
    const CERT_PUBLIC_KEY_INFO& info = sm2->pCertInfo->SubjectPublicKeyInfo;

    // The SM2 algorithm OID, used in place of the EC algorithm with the SM2 curve.
    char sm2Oid[] = "1.2.156.10197.1.301";
    // DER encoding of ASN.1 NULL.
    BYTE null[] = {0x05, 0x00};
    CERT_PUBLIC_KEY_INFO bySm2Oid = info;
    bySm2Oid.Algorithm.pszObjId = sm2Oid;
    bySm2Oid.Algorithm.Parameters = {0, nullptr};
    CERT_PUBLIC_KEY_INFO bySm2OidNull = bySm2Oid;
    bySm2OidNull.Algorithm.Parameters = {sizeof null, null};
    // Keeps the EC algorithm but drops the curve, so nothing tells that the key lies on the SM2
    // curve.
    CERT_PUBLIC_KEY_INFO ecWithoutCurve = info;
    ecWithoutCurve.Algorithm.Parameters = {0, nullptr};
    CERT_PUBLIC_KEY_INFO ecWithNull = info;
    ecWithNull.Algorithm.Parameters = {sizeof null, null};
    // The first 33 bytes of 0x04 || x || y are 0x04 || x; changing the prefix to 0x02 gives the
    // compressed form, which must be refused.
    Bytes compressed(info.PublicKey.pbData, info.PublicKey.pbData + 33);
    compressed[0] = 0x02;
    CERT_PUBLIC_KEY_INFO compressedPoint = info;
    compressedPoint.PublicKey.pbData = compressed.data();
    compressedPoint.PublicKey.cbData = 33;

    const struct {
        const char* name;
        const CERT_PUBLIC_KEY_INFO* info;
        std::size_t signatureSize;
        HRESULT expected;
    } cases[] = {
        {"EC key on the SM2 curve", &info, 64, S_OK},
        {"SM2 algorithm without parameters", &bySm2Oid, 64, S_OK},
        {"SM2 algorithm with NULL parameters", &bySm2OidNull, 64, S_OK},
        {"signature one byte short", &info, 63, NTE_BAD_SIGNATURE},
        {"EC key on P-256", &ec->pCertInfo->SubjectPublicKeyInfo, 64, NTE_BAD_PUBLIC_KEY},
        {"RSA key", &rsa->pCertInfo->SubjectPublicKeyInfo, 64, NTE_BAD_PUBLIC_KEY},
        {"EC key without a curve", &ecWithoutCurve, 64, NTE_BAD_PUBLIC_KEY},
        {"EC key with NULL parameters", &ecWithNull, 64, NTE_BAD_PUBLIC_KEY},
        {"compressed point", &compressedPoint, 64, NTE_BAD_PUBLIC_KEY},
    };
    // The 63-byte case keeps a valid key, so it fails as a bad signature rather than a bad key.
    for (const auto& c : cases)
        EXPECT_EQ(pal::sm2::VerifyWithKeyInfo(*c.info, message.data(), message.size(), signature.data(),
                                              c.signatureSize),
                  c.expected)
            << c.name;
}

}  // namespace
