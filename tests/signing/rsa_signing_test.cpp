// RSA SignedData: every form verified by OpenSSL's command and library, golden bytes from a fixed
// key, the shape of each field, the check before return, and the failures of providers and input.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "pal/oleauto.h"
#include "pal/wincrypt_prov.h"
#include "resources/status_codes.h"
#include "signing/signing.h"
#include "tests/signing/signing_fixture.h"

namespace signtest {
namespace {

// One way to sign: the hash and whether the content is carried in the result; name labels traces
// and, through rsa_<name>.der, the golden files.
struct Form {
    const char* name;
    ALG_ID alg;
    bool attach;
};
constexpr Form kForms[] = {
    {"sha1_attached", CALG_SHA1, true},
    {"sha1_detached", CALG_SHA1, false},
    {"sha256_attached", CALG_SHA_256, true},
    {"sha256_detached", CALG_SHA_256, false},
};

class RsaSigningTest : public SigningTest {
protected:
    // Signs and hands back the DER, or records the failure.
    Bytes Sign(PCCERT_CONTEXT cert, const Bytes& data, ALG_ID alg, bool attach, HRESULT expected = S_OK) {
        // Starts null so that TakeResult can see a failure that left a result behind.
        BSTR text = nullptr;
        // The call takes the handle through a copy, so any change it makes to the handle shows up
        // in the check that follows.
        PCCERT_CONTEXT context = cert;
        // An empty vector's data() may be null, so a literal "" gives the call a valid pointer
        // with length zero.
        const HRESULT hr =
            SignBinaryData(context, data.empty() ? reinterpret_cast<const BYTE*>("") : data.data(),
                           static_cast<DWORD>(data.size()), alg, attach ? TRUE : FALSE, &text);
        EXPECT_EQ(context, cert) << "the caller's handle was changed";
        return TakeResult(hr, expected, text);
    }
};

TEST_F(RsaSigningTest, EveryFormVerifiesWithOpenSsl) {
    auto signer = RsaSigner();
    ASSERT_NE(signer, nullptr);
    // Multi-byte UTF-8 and a trailing newline: any text or line-ending handling of the content
    // would break both verifications.
    const std::string text = "签名 text, 中文和 English\n";
    const Bytes data(text.begin(), text.end());
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        const Bytes der = Sign(signer.get(), data, form.alg, form.attach);
        ASSERT_FALSE(der.empty());
        // Each form goes through both the cms command and PKCS7_verify, so a result only one of
        // them accepts still fails.
        ExpectCmsVerifies(der, data, form.attach);
        ExpectPkcs7Verifies(der, data, form.attach);
    }
}

// Exact byte equality holds only because RSA PKCS#1 v1.5 signing is deterministic and every input
// is fixed: key, certificate and message.
TEST_F(RsaSigningTest, GoldenKeyGivesTheExpectedBytes) {
    auto signer = GoldenRsaSigner();
    ASSERT_NE(signer, nullptr);
    const Bytes data = ReadFile(DataPath("message.bin"));
    ASSERT_FALSE(data.empty());
    for (const auto& form : kForms) {
        // Builds a file name from the form, e.g. "rsa_sha256_detached.der".
        const Bytes expected = ReadFile(DataPath(std::string("rsa_") + form.name + ".der"));
        ASSERT_FALSE(expected.empty()) << form.name;
        EXPECT_TRUE(Sign(signer.get(), data, form.alg, form.attach) == expected) << form.name;
    }
}

TEST_F(RsaSigningTest, FieldsNameTheAlgorithmsAndTheSignerOnly) {
    auto signer = RsaSigner();
    const Bytes data = {'a', 'b', 'c'};
    struct Expect {
        ALG_ID alg;
        Bytes digestAlgorithms;
        const char* signatureOid;
    };
    const Expect expects[] = {
        {CALG_SHA1, {0x31, 0x0B, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00}, "1.2.840.113549.1.1.1"},
        {CALG_SHA_256, {0x31, 0x0F, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00},
         "1.2.840.113549.1.1.11"},
    };
    for (const auto& e : expects) {
        for (bool attach : {false, true}) {
            const Bytes der = Sign(signer.get(), data, e.alg, attach);
            // The outer ContentInfo holds a content type and an explicit [0] wrapper, whose
            // contents are the SignedData SEQUENCE.
            const auto outer = Children(Whole(der).contents);
            ASSERT_EQ(outer.size(), 2u);
            EXPECT_EQ(outer[0].encoded, OidDer("1.2.840.113549.1.7.2"));
            const auto signedData = Children(Whole(outer[1].contents).contents);
            // Five children means no CRL field is present.
            ASSERT_EQ(signedData.size(), 5u) << "version, digestAlgorithms, contentInfo, certificates, signerInfos";
            EXPECT_EQ(signedData[0].encoded, (Bytes{0x02, 0x01, 0x01}));
            EXPECT_EQ(signedData[1].encoded, e.digestAlgorithms);
            const auto content = Children(signedData[2].contents);
            // Attached, the content info adds a [0] wrapper whose single OCTET STRING must hold
            // the data exactly; detached, it is only the SEQUENCE holding the content type.
            if (attach) {
                ASSERT_EQ(content.size(), 2u);
                EXPECT_EQ(Whole(content[1].contents).contents, data);
            } else {
                EXPECT_EQ(signedData[2].encoded,
                          (Bytes{0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}));
            }
            // 0xA0 is the context-specific constructed [0] tag holding the certificates.
            EXPECT_EQ(signedData[3].tag, 0xA0);
            EXPECT_EQ(signedData[3].contents, rsaCertificate_) << "exactly the signer's certificate, no chain";
            // Takes the SignerInfo out of the signerInfos SET, which must hold exactly one.
            const auto signerInfo = Children(Whole(signedData[4].contents).contents);
            ASSERT_EQ(signerInfo.size(), 5u) << "no attributes";
            // Index 3 is the signature algorithm: its OID followed by a NULL parameter.
            EXPECT_EQ(Children(signerInfo[3].contents)[0].encoded, OidDer(e.signatureOid));
            EXPECT_EQ(Children(signerInfo[3].contents)[1].encoded, (Bytes{0x05, 0x00}));
            // 256 octets is the size of a signature from a 2048-bit modulus.
            EXPECT_EQ(signerInfo[4].contents.size(), 256u);
            // The serial keeps its sign octet: 00 C0 FF EE.
            EXPECT_EQ(Children(signerInfo[1].contents)[1].encoded, (Bytes{0x02, 0x04, 0x00, 0xC0, 0xFF, 0xEE}));
        }
    }
}

TEST_F(RsaSigningTest, DataEdgesVerify) {
    auto signer = RsaSigner();
    // Embedded and trailing zero bytes catch any handling that stops at the first zero.
    Bytes withZero = {'a', 0, 'b', 0, 0};
    // A 16384-byte input and one a single byte longer, for any handling that changes at that size.
    Bytes piece(16384, 'x');
    Bytes pieceAndOne(16385, 'y');
    for (const Bytes* data : {&withZero, &piece, &pieceAndOne}) {
        for (bool attach : {true, false}) {
            const Bytes der = Sign(signer.get(), *data, CALG_SHA_256, attach);
            ExpectPkcs7Verifies(der, *data, attach);
        }
    }
    // Empty data signs the digest of the empty string; attached, an empty OCTET STRING.
    for (bool attach : {true, false}) {
        // Passing {} goes through the "" pointer path of Sign with length zero.
        const Bytes der = Sign(signer.get(), {}, CALG_SHA1, attach);
        ExpectCmsVerifies(der, {}, attach);
    }
}

TEST_F(RsaSigningTest, SixtyFourMebibytesAttachedVerify) {
    auto signer = RsaSigner();
    // 64u << 20 is 67108864 bytes.
    Bytes data(64u << 20);
    // Fills the buffer with a varying pattern, so content that is shifted or cut would not match.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 2654435761u >> 24);
    const Bytes der = Sign(signer.get(), data, CALG_SHA_256, true);
    ExpectPkcs7Verifies(der, data, true);
}

TEST_F(RsaSigningTest, UnknownHashAlgorithmTouchesNoProvider) {
    // The double is used so that its live-context counter can show that no provider was opened.
    auto signer = RsaSigner(kDoubleProvider);
    const Bytes data = {'x'};
    // The return is dropped: TakeResult inside Sign already checks that each ID fails with
    // NTE_BAD_ALGID and hands out nothing.
    for (ALG_ID alg : {0x8005u, 0x800Bu, 0x1234u}) Sign(signer.get(), data, alg, true, NTE_BAD_ALGID);
    EXPECT_EQ(DoubleLiveContexts(), 0);
}

TEST_F(RsaSigningTest, DeletedKeyContainerFails) {
    // The certificate is registered first and its container deleted afterwards, so the lookup
    // succeeds but the key is gone when signing.
    auto signer = RsaSigner(nullptr, "doomed");
    certtest::DeleteContainer(pal::kRsaSoftProviderName, u"doomed");
    BSTR text = nullptr;
    PCCERT_CONTEXT context = signer.get();
    const BYTE data[] = {'x'};
    // Called directly instead of through Sign so the exact status and the untouched null text can
    // both be checked.
    const HRESULT hr = SignBinaryData(context, data, 1, CALG_SHA_256, TRUE, &text);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(hr, NTE_BAD_KEYSET) << std::hex << hr;
    EXPECT_EQ(text, nullptr);
}

TEST_F(RsaSigningTest, FaultyProvidersGiveTheirStatusAndNoResult) {
    auto signer = RsaSigner(kDoubleProvider);
    const Bytes data = {'d', 'a', 't', 'a'};
    struct Case {
        const char* what;
        std::string script;
        HRESULT status;
    };
    const Case cases[] = {
        {"refuses the hash", "refuse-hash", NTE_BAD_ALGID},
        {"refuses to sign", "refuse-sign", MakeHresult(0x8010006E)},
        // A wrong signature never leaves: it could give the private key away.
        {"wrong signature", "signature:" + std::string(512, '5'), NTE_BAD_SIGNATURE},
        {"short signature", "signature:0102", NTE_BAD_SIGNATURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each script is set for one iteration only, and the counters are read inside the loop, so
        // a leak is attributed to its own case.
        ScopedScript script(c.script);
        Sign(signer.get(), data, CALG_SHA_256, true, c.status);
        EXPECT_EQ(DoubleLiveContexts(), 0);
        EXPECT_EQ(DoubleLiveHashes(), 0);
    }
}

// The check before return hashes the data itself. The double reports a zero digest whatever it is
// fed, as a provider that hashed other bytes would: a signature over that digest never leaves,
// one over the data's own digest does.
TEST_F(RsaSigningTest, CheckUsesTheDigestOfTheDataNotTheProviders) {
    auto signer = RsaSigner(kDoubleProvider);
    const Bytes data = {'d', 'a', 't', 'a'};
    // The same RSA test key the default signer uses; with the double no key is in a container, so
    // the signatures it returns are made here.
    std::unique_ptr<FILE, decltype(&fclose)> pem(fopen(certtest::GetTestKey(certtest::KeyType::Rsa).pemPath.c_str(), "r"),
                                                 fclose);
    ASSERT_TRUE(pem);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(pem.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    ASSERT_TRUE(key);
    // RSASSA-PKCS1-v1_5 over a digest, least significant byte first as a provider hands it out.
    auto providerSignature = [&](const EVP_MD* md, const Bytes& digest) {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                         EVP_PKEY_CTX_free);
        std::size_t size = 0;
        EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
        // With a signature digest set, OpenSSL wraps the digest in a DigestInfo before PKCS#1 v1.5
        // padding, as a provider would.
        EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), md), 1);
        // The first call only reports the size the signature needs.
        EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()), 1);
        Bytes signature(size);
        EXPECT_EQ(EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()), 1);
        signature.resize(size);
        // Reversed into least-significant-byte-first order.
        std::reverse(signature.begin(), signature.end());
        return signature;
    };
    auto digestOf = [](const EVP_MD* md, const Bytes& bytes) {
        // EVP_MD_get_size gives 32 bytes for SHA-256 and 20 for SHA-1.
        Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, md, nullptr);
        return digest;
    };
    struct Case {
        const char* what;
        ALG_ID alg;
        const EVP_MD* md;
        Bytes digest;
        HRESULT status;
    };
    const Case cases[] = {
        {"SHA-256 of the data", CALG_SHA_256, EVP_sha256(), digestOf(EVP_sha256(), data), S_OK},
        {"SHA-1 of the data", CALG_SHA1, EVP_sha1(), digestOf(EVP_sha1(), data), S_OK},
        {"the provider's SHA-256 of other bytes", CALG_SHA_256, EVP_sha256(), Bytes(32, 0), NTE_BAD_SIGNATURE},
        {"the provider's SHA-1 of other bytes", CALG_SHA1, EVP_sha1(), Bytes(20, 0), NTE_BAD_SIGNATURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // HexOf turns the reversed signature into the hex form the script expects after
        // "signature:".
        ScopedScript script("signature:" + HexOf(providerSignature(c.md, c.digest)));
        const Bytes der = Sign(signer.get(), data, c.alg, true, c.status);
        // Only results that were expected to succeed are verified; a failure has already been
        // checked to return no result.
        if (c.status == S_OK) ExpectPkcs7Verifies(der, data, true);
        EXPECT_EQ(DoubleLiveContexts(), 0);
        EXPECT_EQ(DoubleLiveHashes(), 0);
    }
}

}  // namespace
}  // namespace signtest
