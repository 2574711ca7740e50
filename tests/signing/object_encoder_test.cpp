// The platform's object encoder: each structure type against its expected DER, the size protocol
// and ERROR_MORE_DATA, and what it refuses; the algorithm identifier with NULL parameters built
// from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pal/wincrypt_encode.h"
#include "signing/signing_internal.h"

namespace {

using Bytes = std::vector<BYTE>;
// Both encoding flags together. Every call below uses this combination, except the one case that
// tests another value.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Asks for the size with a null buffer, then encodes into exactly that many bytes; the second call
// must report the same length it announced.
Bytes EncodeOk(LPCSTR type, const void* info) {
    DWORD size = 0;
    EXPECT_TRUE(CryptEncodeObject(kEncoding, type, info, nullptr, &size)) << std::hex << GetLastError();
    Bytes out(size);
    DWORD written = size;
    EXPECT_TRUE(CryptEncodeObject(kEncoding, type, info, out.data(), &written)) << std::hex << GetLastError();
    EXPECT_EQ(written, size);
    return out;
}

const Bytes kSha1Oid = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};

TEST(ObjectEncoder, EachStructureTypeGivesItsDer) {
    char sha1[] = "1.3.14.3.2.26";
    // With no values, the attribute still carries an empty SET (31 00). The outer length 9 is the
    // 7-byte OID element plus those 2 bytes.
    CRYPT_ATTRIBUTE attribute{sha1, 0, nullptr};
    EXPECT_EQ(EncodeOk(PKCS_ATTRIBUTE, &attribute), (Bytes{0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x31, 0x00}));

    // SET OF values in DER order, whatever order they come in.
    BYTE b[] = {0x04, 0x01, 0x02};
    BYTE a[] = {0x04, 0x01, 0x01};
    // b is given before a, yet the encoding lists 04 01 01 first. The outer length 0x0F = 15 is
    // the 7-byte OID plus a 2-byte SET header plus two 3-byte values.
    CRYPT_ATTR_BLOB values[] = {{3, b}, {3, a}};
    CRYPT_ATTRIBUTE twoValues{sha1, 2, values};
    EXPECT_EQ(EncodeOk(PKCS_ATTRIBUTE, &twoValues),
              (Bytes{0x30, 0x0F, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x31, 0x06, 0x04, 0x01, 0x01, 0x04, 0x01, 0x02}));

    // An empty parameter blob is written as NULL (05 00), not left out.
    CRYPT_ALGORITHM_IDENTIFIER algorithm{sha1, {0, nullptr}};
    EXPECT_EQ(EncodeOk(X509_ALGORITHM_IDENTIFIER, &algorithm),
              (Bytes{0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00}));

    BYTE data[] = {0xDE, 0xAD};
    CRYPT_DATA_BLOB blob{2, data};
    EXPECT_EQ(EncodeOk(X509_OCTET_STRING, &blob), (Bytes{0x04, 0x02, 0xDE, 0xAD}));
    // An empty blob encodes as 04 00 here, whereas ASN1Encode refuses content of zero length.
    CRYPT_DATA_BLOB empty{0, nullptr};
    EXPECT_EQ(EncodeOk(X509_OCTET_STRING, &empty), (Bytes{0x04, 0x00}));

    char dataOid[] = "1.2.840.113549.1.7.1";
    // With no content, the [0] field is left out, and 30 0B holds the 11-byte OID element alone.
    // The attached form adds A0 04 and the 4 content bytes, 17 = 0x11 in all.
    CRYPT_CONTENT_INFO detached{dataOid, {0, nullptr}};
    EXPECT_EQ(EncodeOk(PKCS_CONTENT_INFO, &detached),
              (Bytes{0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}));
    BYTE octets[] = {0x04, 0x02, 0xDE, 0xAD};
    CRYPT_CONTENT_INFO attached{dataOid, {4, octets}};
    EXPECT_EQ(EncodeOk(PKCS_CONTENT_INFO, &attached),
              (Bytes{0x30, 0x11, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01, 0xA0, 0x04, 0x04,
                     0x02, 0xDE, 0xAD}));
}

TEST(ObjectEncoder, SignerInfoHasNullParametersAndTheSerialMostSignificantFirst) {
    BYTE issuer[] = {0x30, 0x00};
    // The encoder writes these bytes in reverse order, 00 80 AB 12, so the leading 00 keeps the
    // INTEGER from reading as negative despite the high bit of 0x80.
    BYTE serial[] = {0x12, 0xAB, 0x80, 0x00};  // as a certificate record holds 00 80 AB 12
    BYTE signature[] = {0x01, 0x02, 0x03};
    char digest[] = "1.3.14.3.2.26";
    char rsa[] = "1.2.840.113549.1.1.1";
    CMSG_SIGNER_INFO info{};
    info.dwVersion = 1;
    info.Issuer = {2, issuer};
    info.SerialNumber = {4, serial};
    info.HashAlgorithm.pszObjId = digest;
    info.HashEncryptionAlgorithm.pszObjId = rsa;
    info.EncryptedHash = {3, signature};
    // 0x2C = 44 is the sum of the five elements: version 3, issuer and serial 10, digest algorithm
    // 11, signature algorithm 15 and encrypted hash 5. Both algorithm identifiers get NULL
    // parameters, though none were set.
    const Bytes expected = {0x30, 0x2C,
                            0x02, 0x01, 0x01,
                            0x30, 0x08, 0x30, 0x00, 0x02, 0x04, 0x00, 0x80, 0xAB, 0x12,
                            0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00,
                            0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00,
                            0x04, 0x03, 0x01, 0x02, 0x03};
    EXPECT_EQ(EncodeOk(PKCS7_SIGNER_INFO, &info), expected);
}

TEST(ObjectEncoder, ShortBufferGivesMoreDataAndTheSize) {
    BYTE data[300] = {};
    CRYPT_DATA_BLOB blob{sizeof(data), data};
    DWORD size = 0;
    // 300 content bytes need a two-octet long-form length (82 01 2C), so the encoding is 1 + 3 +
    // 300 = 304 bytes.
    ASSERT_TRUE(CryptEncodeObject(kEncoding, X509_OCTET_STRING, &blob, nullptr, &size));
    EXPECT_EQ(size, 304u);
    Bytes out(size, 0xEE);
    // A buffer one byte short fails with ERROR_MORE_DATA and reports 304. The buffer is left
    // untouched, which the 0xEE fill shows.
    DWORD shortSize = size - 1;
    SetLastError(0);
    EXPECT_FALSE(CryptEncodeObject(kEncoding, X509_OCTET_STRING, &blob, out.data(), &shortSize));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(shortSize, 304u);
    EXPECT_EQ(out[0], 0xEE) << "a short buffer was written to";
    // A larger buffer succeeds, and the size is cut back to the 304 bytes written.
    DWORD larger = size + 10;
    EXPECT_TRUE(CryptEncodeObject(kEncoding, X509_OCTET_STRING, &blob, out.data(), &larger));
    EXPECT_EQ(larger, 304u);
}

TEST(ObjectEncoder, RefusesWhatItCannotEncode) {
    char bad[] = "1.2.x";
    char oneArc[] = "1";
    char badFirst[] = "3.1";
    CRYPT_ATTRIBUTE attribute{bad, 0, nullptr};
    DWORD size = 0;
    struct Case {
        DWORD encoding;
        LPCSTR type;
        const void* info;
        DWORD error;
    };
    CRYPT_ATTRIBUTE single{oneArc, 0, nullptr};
    CRYPT_ATTRIBUTE first{badFirst, 0, nullptr};
    CRYPT_DATA_BLOB nullData{4, nullptr};
    // These OIDs give CRYPT_E_BAD_ENCODE: one not made of numbers, one with a single arc, and one
    // with first arc 3. A blob with a length but no data, another encoding value or a null info
    // gives E_INVALIDARG, and an unsupported structure type gives ERROR_FILE_NOT_FOUND. Every call
    // passes a null buffer, so size only receives a length.
    const Case cases[] = {
        {kEncoding, PKCS_ATTRIBUTE, &attribute, static_cast<DWORD>(CRYPT_E_BAD_ENCODE)},
        {kEncoding, PKCS_ATTRIBUTE, &single, static_cast<DWORD>(CRYPT_E_BAD_ENCODE)},
        {kEncoding, PKCS_ATTRIBUTE, &first, static_cast<DWORD>(CRYPT_E_BAD_ENCODE)},
        {kEncoding, X509_OCTET_STRING, &nullData, static_cast<DWORD>(E_INVALIDARG)},
        {kEncoding, X509_KEY_USAGE, &nullData, ERROR_FILE_NOT_FOUND},
        {0x4, X509_OCTET_STRING, &nullData, static_cast<DWORD>(E_INVALIDARG)},
        {kEncoding, X509_OCTET_STRING, nullptr, static_cast<DWORD>(E_INVALIDARG)},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CryptEncodeObject(c.encoding, c.type, c.info, nullptr, &size));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Every malformed dotted form, as an attribute type.
    for (const char* oid : {"", ".1.2", "1.2.", "1..2", "1.2.3x", "1.40", "1,2", "1.2.18446744073709551616",
                            "2.18446744073709551600"}) {
        // The OID is copied because CRYPT_ATTRIBUTE takes a non-const pointer. In "1.40", 40
        // exceeds 39, the largest second arc under first arc 1. 18446744073709551616 is 2^64, one
        // past the largest 64-bit value, and 18446744073709551600 overflows once 80 is added for
        // first arc 2.
        std::string text(oid);
        CRYPT_ATTRIBUTE odd{text.data(), 0, nullptr};
        SetLastError(0);
        EXPECT_FALSE(CryptEncodeObject(kEncoding, PKCS_ATTRIBUTE, &odd, nullptr, &size)) << oid;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_BAD_ENCODE)) << oid;
    }
}

TEST(ObjectEncoder, AlgorithmIdentifiersWithNullAsTheEncodersWriteThem) {
    struct Case {
        const char* oid;
        Bytes set;
    };
    const Case cases[] = {
        {"1.3.14.3.2.26", {0x31, 0x0B, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00}},
        {"2.16.840.1.101.3.4.2.1",
         {0x31, 0x0F, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00}},
        {"1.2.156.10197.1.401",
         {0x31, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11, 0x05, 0x00}},
    };
    for (const auto& c : cases) {
        BYTE* algorithm = nullptr;
        DWORD size = 0;
        // SM2EncodeOID builds an AlgorithmIdentifier SEQUENCE with NULL parameters, which is then
        // wrapped in a SET (0x31). For the first OID, its 7 bytes plus 05 00 give 30 09, and the
        // SET is 31 0B.
        ASSERT_EQ(SM2EncodeOID(c.oid, &algorithm, &size), S_OK);
        BYTE* set = nullptr;
        DWORD setSize = 0;
        ASSERT_EQ(ASN1Encode(0x31, algorithm, size, &set, &setSize), S_OK);
        EXPECT_EQ(Bytes(set, set + setSize), c.set) << c.oid;
        // Both buffers come from new[] and belong to the test.
        delete[] algorithm;
        delete[] set;
    }
}

TEST(ObjectEncoder, AlgorithmTableHasNoGaps) {
    LPCSTR digest = nullptr, signature = nullptr;
    // Each id gives a digest OID and a signature OID. SHA-1 shares the signature OID the
    // signer-info test calls rsa, while SHA-256 gets a different one.
    ASSERT_TRUE(GetAlgorithmIdentifiers(CALG_SHA1, &digest, &signature));
    EXPECT_STREQ(digest, "1.3.14.3.2.26");
    EXPECT_STREQ(signature, "1.2.840.113549.1.1.1");
    ASSERT_TRUE(GetAlgorithmIdentifiers(CALG_SHA_256, &digest, &signature));
    EXPECT_STREQ(digest, "2.16.840.1.101.3.4.2.1");
    EXPECT_STREQ(signature, "1.2.840.113549.1.1.11");
    // With null out pointers, the calls only report whether an id is in the table: each id in the
    // first list must be found, and none in the second.
    for (ALG_ID id : {0x8003u, 0x8004u, 0x800Cu, 0x800Du, 0x800Eu, 0x800Fu}) EXPECT_TRUE(GetAlgorithmIdentifiers(id, nullptr, nullptr));
    for (ALG_ID id : {0x8002u, 0x8005u, 0x8009u, 0x800Bu, 0x8010u, 0u}) EXPECT_FALSE(GetAlgorithmIdentifiers(id, nullptr, nullptr));
}

}  // namespace
