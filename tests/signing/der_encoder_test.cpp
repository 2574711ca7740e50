// The tag-length-value builder: the length forms at every boundary, the accepted identifier
// octets, and what it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "signing/signing_internal.h"

namespace {

using Bytes = std::vector<BYTE>;

// The encoder hands out a buffer that the caller frees with delete[]. A null out gives an empty
// vector, and the HRESULT is passed back through hr.
Bytes Encode(BYTE tag, const Bytes& content, HRESULT* hr) {
    BYTE* out = nullptr;
    DWORD size = 0;
    *hr = ASN1Encode(tag, content.data(), static_cast<DWORD>(content.size()), &out, &size);
    Bytes result = out ? Bytes(out, out + size) : Bytes{};
    delete[] out;
    return result;
}

TEST(DerEncoder, LengthOctetsAreTheShortestDefiniteForm) {
    struct Case {
        DWORD length;
        Bytes octets;
    };
    // Lengths up to 127 take one octet. Above that, the first octet is 0x80 plus the count of
    // big-endian length octets that follow; for example, 256 = 0x0100 becomes 82 01 00.
    const Case cases[] = {
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x81, 0x80}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {65535, {0x82, 0xFF, 0xFF}},
        {65536, {0x83, 0x01, 0x00, 0x00}},
        {16777215, {0x83, 0xFF, 0xFF, 0xFF}},
        {16777216, {0x84, 0x01, 0x00, 0x00, 0x00}},
        {0xFFFFFFFF, {0x84, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // Each boundary is checked on both sides: 255 takes one octet after 0x81, while 256 takes two.
    for (const auto& c : cases) {
        BYTE* out = nullptr;
        DWORD count = 0;
        ASSERT_EQ(CalculateASNValueLength(c.length, &out, &count), S_OK) << c.length;
        EXPECT_EQ(Bytes(out, out + count), c.octets) << c.length;
        delete[] out;
    }
}

TEST(DerEncoder, ZeroLengthIsRefusedAndNothingIsHandedOut) {
    BYTE* out = nullptr;
    DWORD count = 0;
    // A zero length is refused with E_FAIL and no buffer is handed out, so empty content cannot be
    // wrapped under any tag.
    EXPECT_EQ(CalculateASNValueLength(0, &out, &count), E_FAIL);
    EXPECT_EQ(out, nullptr);
    HRESULT hr = S_OK;
    for (BYTE tag : {0x04, 0x30, 0x31}) {
        EXPECT_TRUE(Encode(tag, {}, &hr).empty());
        EXPECT_EQ(hr, E_FAIL);
    }
}

TEST(DerEncoder, WrapsContentUnchanged) {
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Encode(0x04, {0xAB}, &hr), (Bytes{0x04, 0x01, 0xAB}));
    EXPECT_EQ(hr, S_OK);
    // Neither checked nor interpreted: a redundant zero octet stays.
    EXPECT_EQ(Encode(0x02, {0x00, 0x12}, &hr), (Bytes{0x02, 0x02, 0x00, 0x12}));
    // 200 is above 127, so the length is written as 81 C8 (0xC8 = 200). One tag octet, two length
    // octets and 200 content octets give 203.
    const Bytes content(200, 0x5A);
    const Bytes encoded = Encode(0x30, content, &hr);
    ASSERT_EQ(encoded.size(), 203u);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 3), (Bytes{0x30, 0x81, 0xC8}));
    EXPECT_EQ(Bytes(encoded.begin() + 3, encoded.end()), content);
}

TEST(DerEncoder, AcceptsExactlyTheElevenIdentifierOctets) {
    const Bytes accepted = {0x02, 0x04, 0x06, 0x0C, 0x13, 0x16, 0x1E, 0x30, 0x31, 0x80, 0xA0};
    // All 256 tag values are tried with one content octet. An accepted tag gives tag, 01, 01, and
    // every other tag gives E_FAIL and no output.
    for (int tag = 0; tag < 256; ++tag) {
        HRESULT hr = S_OK;
        const Bytes out = Encode(static_cast<BYTE>(tag), {0x01}, &hr);
        const bool expected = std::find(accepted.begin(), accepted.end(), tag) != accepted.end();
        EXPECT_EQ(SUCCEEDED(hr), expected) << std::hex << tag;
        if (expected) {
            EXPECT_EQ(out, (Bytes{static_cast<BYTE>(tag), 0x01, 0x01}));
        } else {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST(DerEncoder, LargeContentGetsAFourOctetLength) {
    // 16777216 = 2^24 is one past the largest three-octet length, so the header is the tag, 84 and
    // four length octets.
    const Bytes content(16777216, 0x01);
    HRESULT hr = E_FAIL;
    const Bytes encoded = Encode(0x04, content, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(encoded.size(), 1u + 5u + content.size());
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 6), (Bytes{0x04, 0x84, 0x01, 0x00, 0x00, 0x00}));
}

}  // namespace
