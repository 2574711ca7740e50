// The records a logger sees when signing fails: each failure's error record carries its step's
// label and the status the caller gets, and refused input leaves its notice record.
#include <gtest/gtest.h>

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
    void SetUp() override {
        SigningTest::SetUp();
        ResolveTraceWriter();
        session_.emplace(TRACE_ERROR | TRACE_CRITICAL);
        ASSERT_TRUE(session_->Ok());
        RegisterTraceProvider();
    }
    void TearDown() override {
        UnregisterTraceProvider();
        session_.reset();
        SigningTest::TearDown();
    }

    // The error records received, as label text and status.
    std::vector<std::pair<std::u16string, HRESULT>> Errors() {
        std::vector<std::pair<std::u16string, HRESULT>> out;
        for (const auto& record : session_->Receive(64, 300)) {
            if (!(record.guid == TraceUnitGuid(TraceUnit::Common)) || record.number != Common_Error) continue;
            const auto& label = record.values.at(0);
            std::u16string text(label.size() / 2, u'\0');
            std::memcpy(text.data(), label.data(), text.size() * 2);
            while (!text.empty() && text.back() == 0) text.pop_back();
            HRESULT status = 0;
            std::memcpy(&status, record.values.at(1).data(), 4);
            out.emplace_back(text, status);
        }
        return out;
    }
    bool HasError(const std::u16string& step, HRESULT status) {
        for (const auto& [label, code] : Errors())
            if (label.find(u" - " + step + u" [Reason:") != std::u16string::npos && code == status) return true;
        return false;
    }

    std::optional<tracetest::TestSession> session_;
};

TEST_F(SigningTraceTest, ProviderFailuresAreLabelledWithTheirStep) {
    const BYTE data[] = {'x'};
    {
        ScopedScript script("signature:" + std::string(140, '3'));
        BSTR text = nullptr;
        EXPECT_EQ(SM2SignBinaryDatabyUnregisteredCert(Sm2Signer(kDoubleProvider), data, 1, TRUE, "1.2.156.10197.1.301.1",
                                                      &text),
                  MakeHresult(0x8007000D));
        EXPECT_TRUE(HasError(u"Check SM2 raw signature size", MakeHresult(0x8007000D)));
    }
    {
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
        ScopedScript script("signature:" + std::string(512, '5'));
        auto signer = RsaSigner(kDoubleProvider);
        PCCERT_CONTEXT context = signer.get();
        BSTR text = nullptr;
        EXPECT_EQ(SignBinaryData(context, data, 1, CALG_SHA_256, TRUE, &text), NTE_BAD_SIGNATURE);
        EXPECT_TRUE(HasError(u"VerifySignature", NTE_BAD_SIGNATURE));
    }
}

TEST_F(SigningTraceTest, RefusedInputLeavesANoticeRecord) {
    BYTE* out = nullptr;
    DWORD size = 0;
    EXPECT_EQ(ASN1Encode(0x05, reinterpret_cast<const BYTE*>("\x00"), 1, &out, &size), E_FAIL);
    auto signer = RsaSigner(kDoubleProvider);
    PCCERT_CONTEXT context = signer.get();
    BSTR text = nullptr;
    EXPECT_EQ(SignBinaryData(context, reinterpret_cast<const BYTE*>("x"), 1, 0x8005, TRUE, &text), NTE_BAD_ALGID);
    bool tag = false, algorithm = false;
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
