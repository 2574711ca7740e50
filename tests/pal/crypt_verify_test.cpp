// VerifyRsaDigestSignature: the public-key check that signing runs on every RSA signature before
// handing it out. It keeps set-up work per key and digest, so the checks mix keys and digests.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "pal/wincrypt_encode.h"
#include "pal/wincrypt_prov.h"
#include "tests/pal/cert_fixture.h"

namespace {

using certtest::Bytes;

// Deleter so that a unique_ptr releases OpenSSL keys with EVP_PKEY_free; KeyPtr owns each key the
// mixed-key test generates until the test ends.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
// Deleter that releases contexts made by CertCreateCertificateContext, so ContextPtr frees each
// certificate on every exit path, including a failed ASSERT.
struct ContextFree {
    void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

// A self-signed certificate of key.
ContextPtr CertificateOf(EVP_PKEY* key) {
    // The X509 object is freed by its unique_ptr on both returns. The results of the setters and
    // of X509_sign go unchecked; only a failed DER encoding yields a null ContextPtr, which
    // callers catch with ASSERT_TRUE.
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    X509_set_version(x.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Verify"), -1, -1, 0);
    // The issuer is the certificate's own subject and X509_sign below uses the same key, so the
    // result is self-signed.
    X509_set_issuer_name(x.get(), X509_get_subject_name(x.get()));
    X509_set_pubkey(x.get(), key);
    X509_sign(x.get(), key, EVP_PKEY_is_a(key, "SM2") ? EVP_sm3() : EVP_sha256());
    // With a null output pointer, i2d_X509 only returns the DER length; zero or less means
    // encoding failed.
    if (i2d_X509(x.get(), nullptr) <= 0) return nullptr;
    Bytes der(static_cast<std::size_t>(i2d_X509(x.get(), nullptr)));
    // i2d_X509 advances the pointer it is given past the bytes it writes, so it gets the copy p
    // and der.data() still points at the start.
    unsigned char* p = der.data();
    i2d_X509(x.get(), &p);
    return ContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// Signs an already computed digest with PKCS#1 v1.5 padding. set_signature_md makes the signer
// wrap the digest as that algorithm's DigestInfo, so the same bytes signed under another md give a
// different signature. The first EVP_PKEY_sign call, with a null output, only reports the largest
// size; the second writes, and resize trims to the length actually written.
Bytes Sign(EVP_PKEY* key, const EVP_MD* md, const Bytes& digest) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                     EVP_PKEY_CTX_free);
    size_t size = 0;
    EVP_PKEY_sign_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx.get(), md);
    EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size());
    Bytes signature(size);
    EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size());
    signature.resize(size);
    return signature;
}

// Clearing the last error first means a failure code comes from this call. On success
// ERROR_SUCCESS is returned whatever the last error holds, so each check compares one DWORD.
DWORD Check(PCCERT_CONTEXT cert, ALG_ID alg, const Bytes& digest, const Bytes& signature) {
    SetLastError(0);
    BOOL ok = pal::VerifyRsaDigestSignature(cert, alg, digest.data(), static_cast<DWORD>(digest.size()),
                                            signature.data(), static_cast<DWORD>(signature.size()));
    return ok ? ERROR_SUCCESS : GetLastError();
}

// Six keys, each signed under SHA-1 and SHA-256, over two rounds: any per-key or per-digest set-up
// made in round one is reused in round two, and set-up from one key or digest leaking into another
// check would show as a failed expectation.
TEST(VerifyRsaDigestSignature, MixedKeysAndDigestsEachCheckTheirOwn) {
    // More keys than are kept, each checked with both digests, twice round.
    std::vector<KeyPtr> keys;
    std::vector<ContextPtr> certs;
    for (int i = 0; i < 6; ++i) {
        // EVP_PKEY_Q_keygen takes the RSA bit length as a variadic argument that must be a size_t,
        // hence std::size_t{1024} rather than a bare int.
        keys.emplace_back(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}));
        certs.push_back(CertificateOf(keys.back().get()));
        ASSERT_TRUE(certs.back());
    }
    // The digests are fixed byte patterns, not hashes of any data; only their lengths, 20 for
    // SHA-1 and 32 for SHA-256, have to match the algorithm named.
    const Bytes sha1(20, 0x11);
    const Bytes sha256(32, 0x22);
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const Bytes bySha1 = Sign(keys[i].get(), EVP_sha1(), sha1);
            const Bytes bySha256 = Sign(keys[i].get(), EVP_sha256(), sha256);
            EXPECT_EQ(Check(certs[i].get(), CALG_SHA1, sha1, bySha1), ERROR_SUCCESS) << i;
            EXPECT_EQ(Check(certs[i].get(), CALG_SHA_256, sha256, bySha256), ERROR_SUCCESS) << i;
            // The same signature under the other digest, or under the neighbour's key, fails.
            EXPECT_EQ(Check(certs[i].get(), CALG_SHA_256, sha256, Sign(keys[i].get(), EVP_sha512(), sha256)),
                      static_cast<DWORD>(NTE_BAD_SIGNATURE));
            // Wraps round, so with six keys i = 5 pairs with certificate 0 and every key is
            // checked against a certificate other than its own.
            const std::size_t other = (i + 1) % keys.size();
            EXPECT_EQ(Check(certs[other].get(), CALG_SHA_256, sha256, bySha256), static_cast<DWORD>(NTE_BAD_SIGNATURE))
                << i;
        }
    }
}

TEST(VerifyRsaDigestSignature, RefusesWhatItCannotCheck) {
    EVP_PKEY* rsa = certtest::Key(certtest::KeyKind::kRsa1024);
    // The same RSA key both signs and is certified; the SM2 certificate gives a non-RSA public
    // key.
    ContextPtr rsaCert = CertificateOf(rsa);
    ContextPtr sm2Cert = CertificateOf(certtest::Key(certtest::KeyKind::kSm2));
    ASSERT_TRUE(rsaCert && sm2Cert);
    const Bytes digest(32, 0x33);
    const Bytes signature = Sign(rsa, EVP_sha256(), digest);
    Bytes flipped = signature;
    // Changing the last byte keeps the signature's length but makes it invalid.
    flipped.back() ^= 1;

    EXPECT_EQ(Check(rsaCert.get(), CALG_SHA_256, digest, signature), ERROR_SUCCESS);
    EXPECT_EQ(Check(rsaCert.get(), CALG_SHA_256, digest, flipped), static_cast<DWORD>(NTE_BAD_SIGNATURE));
    // A 20-byte digest under CALG_SHA_256 is expected to come back as a bad signature, not as a
    // separate length error.
    EXPECT_EQ(Check(rsaCert.get(), CALG_SHA_256, Bytes(20, 0x33), signature), static_cast<DWORD>(NTE_BAD_SIGNATURE));
    // A one-byte signature, far shorter than the key, is also reported as NTE_BAD_SIGNATURE.
    EXPECT_EQ(Check(rsaCert.get(), CALG_SHA_256, digest, Bytes{0x01}), static_cast<DWORD>(NTE_BAD_SIGNATURE));
    EXPECT_EQ(Check(rsaCert.get(), 0x1234, digest, signature), static_cast<DWORD>(NTE_BAD_ALGID));
    // A correct RSA signature against an SM2 certificate fails on the key kind, before any
    // signature comparison.
    EXPECT_EQ(Check(sm2Cert.get(), CALG_SHA_256, digest, signature), static_cast<DWORD>(NTE_BAD_PUBLIC_KEY));
    EXPECT_EQ(Check(nullptr, CALG_SHA_256, digest, signature), static_cast<DWORD>(E_INVALIDARG));
    // The refusals left nothing behind that spoils the next good check.
    EXPECT_EQ(Check(rsaCert.get(), CALG_SHA_256, digest, signature), ERROR_SUCCESS);
}

}  // namespace

namespace {

// CryptVerifyCertificateSignatureEx: whether a certificate was signed with its issuer's key, for
// every key kind a chain may carry.
TEST(CryptVerifyCertificateSignatureEx, ChecksTheSignatureWithTheIssuersKey) {
    using certtest::KeyKind;
    // CryptVerifyCertificateSignatureEx takes subject and issuer as non-const untyped pointers,
    // hence the const_casts; both are passed as certificate contexts.
    const auto verify = [](PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer) {
        return CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                 const_cast<CERT_CONTEXT*>(subject), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                 const_cast<CERT_CONTEXT*>(issuer), 0, nullptr);
    };
    const auto context = [](const Bytes& der) {
        return ContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    };
    // RSA, EC and SM2 each take the same path: a self-signed certificate, a copy with a broken
    // signature, and a certificate made with another key.
    for (KeyKind kind : {KeyKind::kRsa2048, KeyKind::kEc, KeyKind::kSm2}) {
        certtest::CertSpec spec;
        spec.key = kind;
        const Bytes der = certtest::MakeCertificate(spec);
        // A certificate's DER ends with its signature bit string, so flipping the last bit alters
        // the signature while the encoding still parses, as the ASSERT below confirms.
        Bytes broken = der;
        broken.back() ^= 0x01;
        // RSA switches to EC and every other kind switches to RSA, so other never shares the key
        // kind of good.
        spec.key = kind == KeyKind::kRsa2048 ? KeyKind::kEc : KeyKind::kRsa2048;
        const ContextPtr good = context(der), bad = context(broken), other = context(certtest::MakeCertificate(spec));
        ASSERT_TRUE(good && bad && other);
        EXPECT_TRUE(verify(good.get(), good.get())) << static_cast<int>(kind);
        // Presetting the last error shows that the failing call itself sets NTE_BAD_SIGNATURE.
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(verify(bad.get(), good.get())) << static_cast<int>(kind);
        EXPECT_EQ(static_cast<DWORD>(NTE_BAD_SIGNATURE), GetLastError());
        // Only the result is checked for a wrong issuer key; the error code is left unchecked.
        EXPECT_FALSE(verify(good.get(), other.get())) << "another key";
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(verify(good.get(), nullptr));
        EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), GetLastError());
    }
}

}  // namespace
