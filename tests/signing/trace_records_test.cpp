// The records a logger sees when signing fails: each failure's error record carries its step's
// label and the status the caller gets, and refused input leaves its notice record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "pal/oleauto.h"
#include "signing/signing.h"
#include "signing/signing_internal.h"
#include "tests/signing/signing_fixture.h"
#include "tests/trace/test_session.h"
#include "trace/trace.h"

namespace signtest {
namespace {

class SigningTraceTest : public SigningTest {
protected:
    // The fixture's SetUp runs first. The session opens before the trace provider registers, and a
    // session that is not Ok stops the test.
    void SetUp() override {
        SigningTest::SetUp();
        ResolveTraceWriter();
        // Flags() is virtual and is called here rather than in a constructor, so a derived
        // fixture's override sets the session's level.
        session_.emplace(Flags());
        ASSERT_TRUE(session_->Ok());
        RegisterTraceProvider();
    }
    // Undoes SetUp in reverse order: the provider first, then the session, then the fixture.
    void TearDown() override {
        UnregisterTraceProvider();
        session_.reset();
        SigningTest::TearDown();
    }

    // Errors and critical records only; the Common_Step records need the TRACE_INFO level of the
    // derived fixture.
    virtual ULONG Flags() const { return TRACE_ERROR | TRACE_CRITICAL; }

    // The error (or step) records received, as label text and status.
    std::vector<std::pair<std::u16string, HRESULT>> Errors(WORD number = Common_Error) {
        // Only records of the Common unit with the wanted number count. Value 0 is the label as
        // UTF-16 bytes; value 1 holds the 4-byte status.
        std::vector<std::pair<std::u16string, HRESULT>> out;
        for (const auto& record : session_->Receive(64, 300)) {
            if (!(record.guid == TraceUnitGuid(TraceUnit::Common)) || record.number != number) continue;
            const auto& label = record.values.at(0);
            // Every two bytes become one char16_t, and trailing zero units are dropped. Six bytes
            // holding A, B and a zero unit give three units, then the text AB.
            std::u16string text(label.size() / 2, u'\0');
            std::memcpy(text.data(), label.data(), text.size() * 2);
            while (!text.empty() && text.back() == 0) text.pop_back();
            HRESULT status = 0;
            // The status is copied from the first four bytes of value 1 in host byte order.
            std::memcpy(&status, record.values.at(1).data(), 4);
            out.emplace_back(text, status);
        }
        return out;
    }
    // True when some error record names step between " - " and " [Reason:" and carries status. A
    // step that is only part of a longer name does not match.
    bool HasError(const std::u16string& step, HRESULT status) {
        for (const auto& [label, code] : Errors())
            if (label.find(u" - " + step + u" [Reason:") != std::u16string::npos && code == status) return true;
        return false;
    }

    // Optional, so SetUp can open it after the fixture's own SetUp and TearDown can close it
    // before the fixture's TearDown.
    std::optional<tracetest::TestSession> session_;
};

TEST_F(SigningTraceTest, ProviderFailuresAreLabelledWithTheirStep) {
    const BYTE data[] = {'x'};
    {
        // 70 bytes of 0x33 from the double fail the SM2 raw size check. The record names that step
        // and carries the same status the caller gets.
        ScopedScript script("signature:" + std::string(140, '3'));
        BSTR text = nullptr;
        EXPECT_EQ(SM2SignBinaryDatabyUnregisteredCert(Sm2Signer(kDoubleProvider), data, 1, TRUE, "1.2.156.10197.1.301.1",
                                                      &text),
                  MakeHresult(0x8007000D));
        EXPECT_TRUE(HasError(u"Check SM2 raw signature size", MakeHresult(0x8007000D)));
    }
    {
        // One refused hash yields two records with NTE_BAD_ALGID: the CryptCreateHash step, and
        // SignBinaryData's CalculateHashandSign step, which passes the status on.
        ScopedScript script("refuse-hash");
        auto signer = RsaSigner(kDoubleProvider);
        PCCERT_CONTEXT context = signer.get();
        BSTR text = nullptr;
        EXPECT_EQ(SignBinaryData(context, data, 1, CALG_SHA_256, TRUE, &text), NTE_BAD_ALGID);
        const auto errors = Errors();
        bool createHash = false, calculate = false;
        for (const auto& [label, code] : errors) {
            createHash = createHash || (label.find(u"CryptCreateHash") != std::u16string::npos && code == NTE_BAD_ALGID);
            calculate = calculate || (label.find(u"SignBinaryData - CalculateHashandSign") != std::u16string::npos &&
                                      code == NTE_BAD_ALGID);
        }
        EXPECT_TRUE(createHash);
        EXPECT_TRUE(calculate);
    }
    {
        // 256 bytes of 0x55 as the signature do not verify, so the failure is recorded under
        // VerifySignature.
        ScopedScript script("signature:" + std::string(512, '5'));
        auto signer = RsaSigner(kDoubleProvider);
        PCCERT_CONTEXT context = signer.get();
        BSTR text = nullptr;
        EXPECT_EQ(SignBinaryData(context, data, 1, CALG_SHA_256, TRUE, &text), NTE_BAD_SIGNATURE);
        EXPECT_TRUE(HasError(u"VerifySignature", NTE_BAD_SIGNATURE));
    }
}

class SigningStepTraceTest : public SigningTraceTest {
protected:
    // The info level lets the Common_Step records through.
    ULONG Flags() const override { return TRACE_INFO; }
};

// The step records of the INTEGERs r and s tell whether a zero octet was added before the value:
// (1) and (3) when it was, (2) and (4) when the value went in without one, also when the value's
// own first octet is a zero.
TEST_F(SigningStepTraceTest, IntegerStepsSayWhetherAZeroOctetWasAdded) {
    struct Case {
        const char* what;
        BYTE r[2];
        BYTE s[2];
        const char16_t* labels[2];
    };
    // 00 97 and 00 80 already carry their own zero, and 00 00 loses a redundant one. In neither
    // case is an octet added, so r gives (2) and s gives (4).
    const Case cases[] = {
        {"top bits set", {0x80, 0x11}, {0xFF, 0x11}, {u"ASN1Encode(1)", u"ASN1Encode(3)"}},
        {"top bits clear", {0x7F, 0x11}, {0x01, 0x11}, {u"ASN1Encode(2)", u"ASN1Encode(4)"}},
        {"the value's own zero octet kept", {0x00, 0x97}, {0x00, 0x80}, {u"ASN1Encode(2)", u"ASN1Encode(4)"}},
        {"a redundant zero octet dropped", {0x00, 0x00}, {0x00, 0x12}, {u"ASN1Encode(2)", u"ASN1Encode(4)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from 64 bytes of 0x11 and sets only the first two bytes of r and of s.
        Bytes raw(64, 0x11);
        std::copy(c.r, c.r + 2, raw.begin());
        std::copy(c.s, c.s + 2, raw.begin() + 32);
        BYTE* value = nullptr;
        DWORD size = 0;
        ASSERT_EQ(SM2EncodeRawSignature(raw.data(), 64, &value, &size), S_OK);
        delete[] value;
        std::vector<std::u16string> integers;
        const std::u16string prefix = u"SM2EncodeRawSignature - ";
        // Only labels with the encoder's prefix count. Dropping ASN1Encode(6) and (7) leaves the
        // two INTEGER steps, r's first.
        for (const auto& [label, code] : Errors(Common_Step)) {
            if (label.rfind(prefix, 0) != 0) continue;
            const std::u16string step = label.substr(prefix.size());
            if (step != u"ASN1Encode(6)" && step != u"ASN1Encode(7)") integers.push_back(step);
        }
        EXPECT_EQ(integers, (std::vector<std::u16string>{c.labels[0], c.labels[1]}));
    }
}

TEST_F(SigningTraceTest, RefusedInputLeavesANoticeRecord) {
    BYTE* out = nullptr;
    DWORD size = 0;
    // Tag 0x05 is refused with E_FAIL and leaves a DerEncoder notice record that holds the tag.
    EXPECT_EQ(ASN1Encode(0x05, reinterpret_cast<const BYTE*>("\x00"), 1, &out, &size), E_FAIL);
    auto signer = RsaSigner(kDoubleProvider);
    PCCERT_CONTEXT context = signer.get();
    BSTR text = nullptr;
    // Algorithm 0x8005 is refused with NTE_BAD_ALGID and leaves a SignatureEncoders notice record
    // that holds the value.
    EXPECT_EQ(SignBinaryData(context, reinterpret_cast<const BYTE*>("x"), 1, 0x8005, TRUE, &text), NTE_BAD_ALGID);
    bool tag = false, algorithm = false;
    // Each flag takes its result from the last matching record; a record that never arrives leaves
    // it false.
    for (const auto& record : session_->Receive(16, 300)) {
        if (record.guid == TraceUnitGuid(TraceUnit::DerEncoder) && record.number == DerEncoder_TagRefused)
            tag = record.values.at(0) == tracetest::IntBytes(0x05);
        if (record.guid == TraceUnitGuid(TraceUnit::SignatureEncoders) &&
            record.number == SignatureEncoders_UnknownHashAlgorithm)
            algorithm = record.values.at(0) == tracetest::IntBytes(0x8005);
    }
    EXPECT_TRUE(tag);
    EXPECT_TRUE(algorithm);
}

}  // namespace
}  // namespace signtest
