// SM2 SignedData: OpenSSL's SM2 verifier over the data, every field of the structure, minimal
// INTEGERs for r and s, and the failures of providers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "pal/oleauto.h"
#include "signing/signing.h"
#include "signing/signing_internal.h"
#include "tests/signing/signing_fixture.h"

namespace signtest {
namespace {

// Passed to the signer as the signature algorithm and expected back as the contents of the
// SignerInfo's signature algorithm field, followed there by the DER NULL 05 00.
constexpr char kSm2SignatureOid[] = "1.2.156.10197.1.301.1";

class Sm2SigningTest : public SigningTest {
protected:
    // Signs through SM2SignBinaryDatabyUnregisteredCert. An empty vector is passed as a pointer to
    // an empty literal, so the call always gets a non-null pointer, here with size 0. The status,
    // the expected status and the returned BSTR go to TakeResult, and its Bytes are what callers
    // treat as the DER result.
    Bytes Sign(const UNREGISTERED_CERT_CONTEXT* record, const Bytes& data, bool attach, HRESULT expected = S_OK) {
        BSTR text = nullptr;
        const HRESULT hr = SM2SignBinaryDatabyUnregisteredCert(
            record, data.empty() ? reinterpret_cast<const BYTE*>("") : data.data(), static_cast<DWORD>(data.size()),
            attach ? TRUE : FALSE, kSm2SignatureOid, &text);
        return TakeResult(hr, expected, text);
    }

    // Checks every field and returns the signature value's inner SEQUENCE { r, s }.
    Bytes CheckStructure(const Bytes& der, const Bytes& data, bool attach) {
        // The outer element must hold two elements, a content-type OID and a [0] wrapper. Each
        // count is checked before indexing because EXPECT_EQ lets the test go on, and a short list
        // would otherwise be read past its end.
        const auto outer = Children(Whole(der).contents);
        EXPECT_EQ(outer.size(), 2u);
        if (outer.size() != 2) return {};
        EXPECT_EQ(outer[0].encoded, OidDer("1.2.156.10197.6.1.4.2.2"));
        EXPECT_EQ(outer[1].tag, 0xA0);
        // Inside [0] the SignedData has five fields: version 1, a fixed SET, the content info, the
        // [0] certificates and the SignerInfo SET.
        const auto signedData = Children(Whole(outer[1].contents).contents);
        EXPECT_EQ(signedData.size(), 5u);
        if (signedData.size() != 5) return {};
        EXPECT_EQ(signedData[0].encoded, (Bytes{0x02, 0x01, 0x01}));
        EXPECT_EQ(signedData[1].encoded,
                  (Bytes{0x31, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11, 0x05, 0x00}));
        // Detached, the content info holds only its OID. Attached, a [0] element follows whose
        // OCTET STRING must equal the data byte for byte.
        const auto content = Children(signedData[2].contents);
        EXPECT_EQ(content.size(), attach ? 2u : 1u);
        if (!content.empty()) {
            EXPECT_EQ(content[0].encoded, OidDer("1.2.156.10197.6.1.4.2.1"));
        }
        if (attach && content.size() == 2) {
            EXPECT_EQ(content[1].tag, 0xA0);
            const Element octets = Whole(content[1].contents);
            EXPECT_EQ(octets.tag, 0x04);
            EXPECT_TRUE(octets.contents == data);
        }
        EXPECT_EQ(signedData[3].tag, 0xA0);
        // The certificates field holds exactly the signer's certificate and nothing else.
        EXPECT_EQ(signedData[3].contents, sm2Certificate_);

        EXPECT_EQ(signedData[4].tag, 0x31);
        const auto signerInfo = Children(Whole(signedData[4].contents).contents);
        EXPECT_EQ(signerInfo.size(), 5u) << "version, issuerAndSerial, two algorithms, signature; no attributes";
        if (signerInfo.size() != 5) return {};
        EXPECT_EQ(signerInfo[0].encoded, (Bytes{0x02, 0x01, 0x01}));
        // Issuer and serial exactly as the certificate has them.
        auto certificate = Children(Whole(sm2Certificate_).contents);
        auto tbs = Children(certificate[0].contents);
        // A TBSCertificate starts with an optional [0] version; when present, the serial moves
        // from index 0 to 1. The issuer sits two places after the serial, past the signature
        // algorithm.
        const std::size_t first = tbs[0].tag == 0xA0 ? 1 : 0;
        const auto issuerAndSerial = Children(signerInfo[1].contents);
        EXPECT_EQ(issuerAndSerial.size(), 2u);
        if (issuerAndSerial.size() == 2) {
            EXPECT_EQ(issuerAndSerial[0].encoded, tbs[first + 2].encoded) << "issuer";
            EXPECT_EQ(issuerAndSerial[1].encoded, tbs[first].encoded) << "serial";
        }
        EXPECT_EQ(signerInfo[2].encoded, (Bytes{0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11,
                                                0x05, 0x00}));
        Bytes signatureAlgorithm = OidDer(kSm2SignatureOid);
        signatureAlgorithm.insert(signatureAlgorithm.end(), {0x05, 0x00});
        EXPECT_EQ(signerInfo[3].contents, signatureAlgorithm);
        EXPECT_EQ(signerInfo[4].tag, 0x04);
        // The OCTET STRING's contents are read as one element, and its whole encoding, the
        // SEQUENCE { r, s }, is returned for verification.
        return Whole(signerInfo[4].contents).encoded;
    }
};

TEST_F(Sm2SigningTest, AttachedAndDetachedVerifyWithOpenSsl) {
    const auto* record = Sm2Signer();
    ASSERT_NE(record, nullptr);
    const std::string text = "国密签名 SM2 text\n";
    const Bytes data(text.begin(), text.end());
    // Both modes sign the same bytes; SCOPED_TRACE names the mode in any failure message.
    for (bool attach : {true, false}) {
        SCOPED_TRACE(attach ? "attached" : "detached");
        const Bytes der = Sign(record, data, attach);
        ASSERT_FALSE(der.empty());
        const Bytes signature = CheckStructure(der, data, attach);
        // OpenSSL checks the signature over the data itself with the certificate's key, the same
        // way for both modes.
        ExpectSm2Verifies(sm2Certificate_, data, signature);
        // r and s are minimal INTEGERs of at most 33 octets.
        const auto rs = Children(Whole(signature).contents);
        ASSERT_EQ(rs.size(), 2u);
        for (const auto& v : rs) {
            EXPECT_EQ(v.tag, 0x02);
            ASSERT_FALSE(v.contents.empty());
            // A 32-byte value plus at most one sign octet gives the 33-octet limit.
            EXPECT_LE(v.contents.size(), 33u);
            // A leading zero is redundant when the next octet's top bit is clear: 00 7F is not
            // minimal, 00 80 is.
            EXPECT_FALSE(v.contents.size() > 1 && v.contents[0] == 0 && v.contents[1] < 0x80) << "not minimal";
            // A first octet at or above 0x80 would make the INTEGER negative.
            EXPECT_LT(v.contents[0], 0x80) << "negative";
        }
    }
}

TEST_F(Sm2SigningTest, EmptyAndEmbeddedZeroDataVerify) {
    const auto* record = Sm2Signer();
    // Covers empty data, a zero byte inside the data, and 16385 bytes. Each must verify over
    // exactly the bytes given, so the zero in the middle must not end the input early.
    for (const Bytes& data : {Bytes{}, Bytes{'a', 0, 'b'}, Bytes(16385, 'z')}) {
        const Bytes der = Sign(record, data, true);
        ExpectSm2Verifies(sm2Certificate_, data, CheckStructure(der, data, true));
    }
}

// The fixed key's signature of a message (tests/data/signing/sm2_leading_zero.txt): r || s most
// significant byte first, and the script that has the double hand it out as a provider does,
// each half least significant byte first.
struct FixedSignature {
    Bytes data;
    Bytes rs;
    std::string script;
};

// rfind(prefix, 0) == 0 tests that a line starts with its prefix. substr(8) and substr(10) drop
// "message=" and "signature=".
FixedSignature LoadFixedSignature() {
    std::ifstream in(DataPath("sm2_leading_zero.txt"));
    std::string messageLine, signatureLine;
    std::getline(in, messageLine);
    std::getline(in, signatureLine);
    EXPECT_EQ(messageLine.rfind("message=", 0), 0u);
    EXPECT_EQ(signatureLine.rfind("signature=", 0), 0u);
    FixedSignature fixed;
    const std::string message = messageLine.substr(8);
    fixed.data.assign(message.begin(), message.end());
    // Hex yields r then s, 32 bytes each, most significant byte first.
    fixed.rs = Hex(signatureLine.substr(10));
    EXPECT_EQ(fixed.rs.size(), 64u);
    Bytes raw(fixed.rs);
    // Each half is reversed on its own, so r's leading 00 00 become the last two bytes of the
    // first half, as the provider hands it out. rs keeps the original order for the checks.
    std::reverse(raw.begin(), raw.begin() + 32);
    std::reverse(raw.begin() + 32, raw.end());
    fixed.script = "signature:" + HexOf(raw);
    return fixed;
}

// A signature of the fixed key whose r begins 00 00 and s begins 00 97: r loses one zero octet,
// s keeps its sign octet, and OpenSSL accepts the result.
TEST_F(Sm2SigningTest, LeadingZeroOctetsGiveMinimalIntegers) {
    const FixedSignature fixed = LoadFixedSignature();
    const Bytes& data = fixed.data;
    const Bytes& rs = fixed.rs;
    ASSERT_EQ(rs.size(), 64u);
    // r starts with two zero octets. s starts with one zero followed by an octet with its top bit
    // set, so that zero is a needed sign octet.
    ASSERT_EQ(rs[0], 0x00);
    ASSERT_EQ(rs[1], 0x00);
    ASSERT_EQ(rs[32], 0x00);
    ASSERT_GE(rs[33], 0x80);

    ScopedScript script(fixed.script);
    const auto* record = Sm2Signer(kDoubleProvider, ReadFile(DataPath("sm2_cert.der")));
    const Bytes der = Sign(record, data, false);
    const Bytes signature = CheckStructure(der, data, false);
    const auto values = Children(Whole(signature).contents);
    ASSERT_EQ(values.size(), 2u);
    // r's 32 bytes lose exactly their first zero: 31 octets from index 1, keeping the 00 in front
    // of the top-bit octet.
    EXPECT_EQ(values[0].contents, Bytes(rs.begin() + 1, rs.begin() + 32)) << "r: 00 00 9x... becomes 00 9x...";
    // s keeps all 32 bytes, its leading zero included.
    EXPECT_EQ(values[1].contents, Bytes(rs.begin() + 32, rs.end())) << "s: 00 9x... stays";
    ExpectSm2Verifies(sm2Certificate_, data, signature);
}

// A provider may answer the size query with more room than its signature takes; the 64 bytes it
// then writes are what count.
TEST_F(Sm2SigningTest, ProviderAnnouncingMoreRoomThanItWrites) {
    const FixedSignature fixed = LoadFixedSignature();
    const auto* record = Sm2Signer(kDoubleProvider, ReadFile(DataPath("sm2_cert.der")));
    // 64 is the exact size; 72 and 256 announce more room. Each time, only the 64 bytes written
    // are encoded and verified.
    for (int announced : {64, 72, 256}) {
        SCOPED_TRACE(announced);
        ScopedScript script(fixed.script + ";size:" + std::to_string(announced));
        const Bytes der = Sign(record, fixed.data, false);
        ASSERT_FALSE(der.empty());
        ExpectSm2Verifies(sm2Certificate_, fixed.data, CheckStructure(der, fixed.data, false));
        // No context of the double stays open after a successful sign, whatever size was
        // announced.
        EXPECT_EQ(DoubleLiveContexts(), 0);
    }
}

TEST_F(Sm2SigningTest, RawSignatureEncodings) {
    struct Case {
        BYTE first;
        Bytes header;
    };
    Bytes raw(64, 0x11);
    // Copies the encoder's output into out and frees it with delete[]. A null output gives an
    // empty vector, and the status is returned as it came.
    auto encode = [](const Bytes& input, Bytes* out) {
        BYTE* value = nullptr;
        DWORD size = 0;
        const HRESULT hr = SM2EncodeRawSignature(input.data(), static_cast<DWORD>(input.size()), &value, &size);
        *out = value ? Bytes(value, value + size) : Bytes{};
        delete[] value;
        return hr;
    };
    Bytes out;
    ASSERT_EQ(encode(raw, &out), S_OK);
    // With 64 bytes of 0x11, neither half needs a sign octet. Each INTEGER is 02 20 plus 32 bytes,
    // so 34. The SEQUENCE holds 68 (0x44) and is 70 (0x46) long, and the OCTET STRING brings the
    // total to 72.
    EXPECT_EQ(out.size(), 72u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x04, 0x46, 0x30, 0x44, 0x02, 0x20}));
    raw[0] = 0x80;
    raw[32] = 0xFF;
    // Top bits set in both halves add a 00 to each, giving 35-byte INTEGERs. The SEQUENCE content
    // is then 70 (0x46), the SEQUENCE 72 (0x48), and the total 74.
    ASSERT_EQ(encode(raw, &out), S_OK);
    EXPECT_EQ(out.size(), 74u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{0x04, 0x48, 0x30, 0x46, 0x02, 0x21, 0x00}));
    // All-zero halves keep one octet.
    ASSERT_EQ(encode(Bytes(64, 0), &out), S_OK);
    // Each zero half shrinks to 02 01 00: 6 bytes, 8 with the SEQUENCE header, 10 with the OCTET
    // STRING header.
    EXPECT_EQ(out, (Bytes{0x04, 0x08, 0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}));
    // Only exactly 64 bytes are accepted. Shorter input, longer input and the 70 bytes of a
    // DER-style signature all fail with the same status.
    for (std::size_t size : {0u, 63u, 65u, 70u}) EXPECT_EQ(encode(Bytes(size, 1), &out), MakeHresult(0x8007000D));
}

// Each case makes the double fail at one step, and Sign checks the status that comes back. No
// context or hash of the double may stay open afterwards.
TEST_F(Sm2SigningTest, FaultyProvidersGiveTheirStatusAndNoSignedData) {
    const auto* record = Sm2Signer(kDoubleProvider);
    const Bytes data = {'d'};
    struct Case {
        const char* what;
        std::string script;
        HRESULT status;
    };
    // 140 hex digits give 70 bytes of 0x33, which the 64-byte size check refuses. The other two
    // scripts fail at hashing and at signing.
    const Case cases[] = {
        {"DER signature of 70 bytes instead of the bare 64", "signature:" + std::string(140, '3'),
         MakeHresult(0x8007000D)},
        {"refuses the hash", "refuse-hash", NTE_BAD_ALGID},
        {"refuses to sign", "refuse-sign", MakeHresult(0x8010006E)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedScript script(c.script);
        Sign(record, data, true, c.status);
        EXPECT_EQ(DoubleLiveContexts(), 0);
        EXPECT_EQ(DoubleLiveHashes(), 0);
    }
}

// A key that is not the certificate's (a container filled wrongly, a token swapped for another)
// signs well enough, but its signature leaves no provider unchecked: nothing is signed.
TEST_F(Sm2SigningTest, KeyThatIsNotTheCertificatesIsCaught) {
    const Bytes otherCertificate = ReadFile(DataPath("sm2_cert.der"));
    {
        // Pairs the software container sm2-signer, which holds its own key, with another
        // certificate. The key signs, but its signature does not verify against this certificate,
        // so NTE_BAD_SIGNATURE comes back.
        SCOPED_TRACE("the software provider's container with another key");
        ASSERT_NE(Sm2Signer(), nullptr);  // the container "sm2-signer" with its own key and certificate
        certtest::CertPtr context = certtest::ContextFromDer(otherCertificate);
        UNREGISTERED_CERT_CONTEXT* record = nullptr;
        ASSERT_EQ(CertCreateUnregisteredCertContext(u"sm2-signer", context.get(), pal::kSm2SoftProviderName,
                                                    AT_SIGNATURE, &record),
                  S_OK);
        records_.push_back(record);
        Sign(record, {'x'}, true, NTE_BAD_SIGNATURE);
    }
    {
        SCOPED_TRACE("a provider's signature of 64 bytes that no key of the certificate made");
        // The double hands out the fixed signature of fixed.data, but the data signed has a '!'
        // appended. The signature then no longer matches, and the check against the certificate
        // refuses it.
        const FixedSignature fixed = LoadFixedSignature();
        ScopedScript script(fixed.script);
        const auto* record = Sm2Signer(kDoubleProvider, otherCertificate);
        Bytes changed = fixed.data;
        changed.push_back('!');
        Sign(record, changed, false, NTE_BAD_SIGNATURE);
        // The failed check still leaves no context of the double open.
        EXPECT_EQ(DoubleLiveContexts(), 0);
    }
}

// Creating the record succeeds although the container does not exist. The missing keyset surfaces
// only when signing, as NTE_BAD_KEYSET.
TEST_F(Sm2SigningTest, MissingContainerFails) {
    certtest::CertPtr context = certtest::ContextFromDer(ReadFile(DataPath("sm2_cert.der")));
    UNREGISTERED_CERT_CONTEXT* record = nullptr;
    ASSERT_EQ(CertCreateUnregisteredCertContext(u"no-such-container", context.get(), pal::kSm2SoftProviderName,
                                                AT_SIGNATURE, &record),
              S_OK);
    records_.push_back(record);
    Sign(record, {'x'}, true, NTE_BAD_KEYSET);
}

}  // namespace
}  // namespace signtest
