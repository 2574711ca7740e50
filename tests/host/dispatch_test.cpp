// Request dispatch without certificates: protocol errors and their ids, the origin check, each
// page's own last status, argument texts refused as the plug-in refuses them, and "drop".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "host/json.h"
#include "resources/resources.h"
#include "resources/status_codes.h"
#include "tests/support/platform_root.h"

using npq::host::CNativeHost;
using npq::host::JsonValue;

namespace {

constexpr std::uint32_t kInvalidArg = 0x80070057;
constexpr std::uint32_t kAccessDenied = 0x80070005;

class Dispatch : public ::testing::Test {
protected:
    Dispatch() : host([this](const std::string& json) { answers.push_back(json); }) { AttachModuleResources(); }

    // The one answer a request gets, parsed.
    JsonValue Send(const std::string& json) {
        answers.clear();
        host.HandleMessage(json);
        EXPECT_EQ(answers.size(), 1u) << json;
        JsonValue answer;
        std::string problem;
        EXPECT_TRUE(!answers.empty() && npq::host::ParseJson(answers.back(), &answer, &problem)) << problem;
        return answer;
    }

    // ancestors: the JSON array of the framing pages' origins, parent first.
    static std::string CallJson(int id, const std::string& page, const std::string& method, const std::string& args,
                                const std::string& frame = "http://127.0.0.1:8080",
                                const std::string& ancestors = "[]") {
        return "{\"id\":" + std::to_string(id) + ",\"op\":\"call\",\"page\":\"" + page + "\",\"frameOrigin\":\"" +
               frame + "\",\"ancestorOrigins\":" + ancestors + ",\"method\":\"" + method + "\",\"args\":" + args + "}";
    }

    // A JSON array of count zeros.
    static std::string ManyValues(std::size_t count) {
        std::string json = "[0";
        for (std::size_t i = 1; i < count; ++i) json += ",0";
        return json + "]";
    }

    static std::uint32_t Code(const JsonValue& answer) {
        const JsonValue* error = answer.Member("error");
        const JsonValue* code = error ? error->Member("code") : nullptr;
        return code ? static_cast<std::uint32_t>(std::stoul(code->number)) : 0;
    }

    // The page's last status as GetLastErrorDesc's text ends with it.
    std::string LastStatus(const std::string& page) {
        const JsonValue answer = Send(CallJson(999, page, "GetLastErrorDesc", "[]"));
        const JsonValue* result = answer.Member("result");
        if (!result) return "(no result)";
        const std::u16string& text = result->text;
        return std::string(text.end() - 11, text.end() - 1);  // "0x........" of "\n(0x........)"
    }

    npqtest::TemporaryPlatformRoot root;
    std::vector<std::string> answers;
    CNativeHost host;
};

TEST_F(Dispatch, ProtocolErrorsNameTheRequestWhenTheyCan) {
    struct Case {
        std::string request;
        std::string id;  // the answer's id as JSON
    } cases[] = {
        {"not json", "null"},
        {"[1,2]", "null"},
        {R"({"op":"drop","page":"p"})", "null"},
        {R"({"id":"7","op":"drop","page":"p"})", "null"},
        {R"({"id":1.5,"op":"drop","page":"p"})", "null"},
        {R"({"id":7,"page":"p"})", "7"},
        {R"({"id":7,"op":"open","page":"p"})", "7"},
        {R"({"id":7,"op":"drop"})", "7"},
        {R"({"id":7,"op":"drop","page":""})", "7"},
        {R"({"id":7,"op":"call","page":"p","ancestorOrigins":[],"method":"GetLastErrorDesc","args":[]})", "7"},
        {R"({"id":7,"op":"call","page":"p","frameOrigin":"http://127.0.0.1","method":"GetLastErrorDesc","args":[]})", "7"},
        {CallJson(7, "p", "GetLastErrorDesc", "[]", "http://127.0.0.1", R"("http://127.0.0.1")"), "7"},
        {CallJson(7, "p", "GetLastErrorDesc", "[]", "http://127.0.0.1", R"([null])"), "7"},
        // The reader takes no more values than a request holds.
        {CallJson(7, "p", "GetLastErrorDesc", ManyValues(300)), "null"},
        {CallJson(8, "p", "getLastErrorDesc", "[]"), "8"},
        {CallJson(8, "p", "toString", "[]"), "8"},
        {CallJson(8, "p", "GetLastErrorDesc", "{}"), "8"},
        {CallJson(8, "p", "GetLastErrorDesc", "[1]"), "8"},
        {CallJson(8, "p", "GetSignCertInfo", "[]"), "8"},
        {CallJson(8, "p", "GetSignCertInfo", "[1]"), "8"},
        {CallJson(8, "p", "SelectCertificate", R"(["","",""])"), "8"},
        {CallJson(8, "p", "SelectCertificate", R"(["","","",null])"), "8"},
        {CallJson(8, "p", "SignMsgPKCS7", R"(["text","SHA-1","true"])"), "8"},
    };
    for (const Case& c : cases) {
        const JsonValue answer = Send(c.request);
        EXPECT_EQ(Code(answer), kInvalidArg) << c.request;
        const JsonValue* id = answer.Member("id");
        ASSERT_NE(id, nullptr) << c.request;
        EXPECT_EQ(id->type == JsonValue::Type::Null ? "null" : id->number, c.id) << c.request;
        EXPECT_EQ(answer.Member("result"), nullptr);
    }
    // Argument errors leave the page as it was: its last status is still success.
    EXPECT_EQ(LastStatus("p"), "0x00000000");
}

TEST_F(Dispatch, OversizedFramesAreAnswered) {
    const struct {
        npq::host::FrameDecoder::Event event;
        std::string id;
    } cases[] = {
        {{npq::host::FrameDecoder::EventKind::TooLarge, R"( { "id" : 41 , "op":"call","page":"p","args":["xxxxx)"}, "41"},
        {{npq::host::FrameDecoder::EventKind::TooLarge, R"({"op":"call","id":41,"page":"p","args":["xxxxxxxx)"}, "null"},
        {{npq::host::FrameDecoder::EventKind::TooLarge, R"({"id":41.5,"op":"call"xxxxxxxxxxxxxxxxxxxxxxxxx)"}, "null"},
    };
    for (const auto& c : cases) {
        answers.clear();
        host.HandleFrame(c.event);
        ASSERT_EQ(answers.size(), 1u);
        JsonValue answer;
        std::string problem;
        ASSERT_TRUE(npq::host::ParseJson(answers[0], &answer, &problem)) << answers[0];
        EXPECT_EQ(Code(answer), kInvalidArg);
        const JsonValue* id = answer.Member("id");
        EXPECT_EQ(id->type == JsonValue::Type::Null ? "null" : id->number, c.id) << c.event.bytes;
    }
}

TEST_F(Dispatch, OriginPatternsCoverTheAllowList) {
    // The sample deployment's entries, as the extension registers its scripts for them.
    const JsonValue answer = Send(R"({"id":3,"op":"origins"})");
    const JsonValue* result = answer.Member("result");
    ASSERT_TRUE(result && result->type == JsonValue::Type::Array) << answers.back();
    std::vector<std::u16string> patterns;
    for (const JsonValue& item : result->items) patterns.push_back(item.text);
    EXPECT_EQ(patterns, (std::vector<std::u16string>{u"file:///*", u"http://localhost/*", u"http://127.0.0.1/*"}));
}

TEST_F(Dispatch, RefusedOriginsGetAccessDeniedAndKeepIt) {
    // The sample deployment allows http://127.0.0.1 and http://localhost on any port, not 127.0.0.2,
    // not "null". Every framing page must be allowed and of the frame's own origin, as in the
    // plug-in, and every origin exactly as a browser serializes it.
    const struct {
        std::string frame, ancestors;
    } refused[] = {
        {"http://127.0.0.2:8080", "[]"},
        {"null", "[]"},
        {"", "[]"},
        {"http://127.0.0.1:8080/page", "[]"},
        {"HTTP://127.0.0.1:8080", "[]"},
        {"http://127.0.0.1:8080 ", "[]"},
        {"http://2130706433:8080", "[]"},
        {"http://127.0.0.%31:8080", "[]"},
        {"http://127.0.0.1:8080", R"(["http://127.0.0.2:8080"])"},
        {"http://127.0.0.1:8080", R"(["null"])"},
        // allowed top, refused frame between, allowed frame
        {"http://127.0.0.1:8080", R"(["http://127.0.0.2:8080","http://127.0.0.1:8080"])"},
        // two allowed origins, one inside the other
        {"http://127.0.0.1:8080", R"(["http://localhost:8080"])"},
        {"http://127.0.0.1:8080", R"(["http://127.0.0.1:8081"])"},
        {"http://127.0.0.1:8080", R"(["http://127.0.0.1:8080","HTTP://127.0.0.1:8080"])"},
    };
    int n = 0;
    for (const auto& c : refused) {
        const std::string page = "refused" + std::to_string(n++);
        const JsonValue answer = Send(CallJson(1, page, "SelectCertificate", R"(["","","",""])", c.frame, c.ancestors));
        EXPECT_EQ(Code(answer), kAccessDenied) << c.frame << " in " << c.ancestors;
        const JsonValue* message = answer.Member("error")->Member("message");
        EXPECT_NE(message->text.find(u"(0x80070005)"), std::u16string::npos);
        EXPECT_EQ(Code(Send(CallJson(2, page, "SignMsgPKCS7", R"(["t","SHA-1",false])", c.frame, c.ancestors))),
                  kAccessDenied);
        // GetLastErrorDesc stays open to the refused page and describes the refusal.
        EXPECT_EQ(LastStatus(page), "0x80070005");
    }
    // A frame whose framing pages are all of its own allowed origin passes the gate (and then
    // finds no certificate in this empty root).
    EXPECT_EQ(Code(Send(CallJson(3, "framed", "SelectCertificate", R"(["","","",""])", "http://127.0.0.1:8080",
                                 R"(["http://127.0.0.1:8080","http://127.0.0.1:8080"])"))),
              static_cast<std::uint32_t>(NPQ_E_NO_CERTIFICATE));
}

TEST_F(Dispatch, EachPageHasItsOwnLastStatusUntilDropped) {
    // No certificate in this root: the search fails with its own status.
    EXPECT_EQ(Code(Send(CallJson(1, "1:0:a", "SelectCertificate", R"(["","","",""])"))),
              static_cast<std::uint32_t>(NPQ_E_NO_CERTIFICATE));
    EXPECT_EQ(Code(Send(CallJson(2, "1:0:b", "GetSignCertInfo", R"(["SubjectDN"])"))),
              static_cast<std::uint32_t>(NPQ_E_CERTIFICATE_NOT_READY));
    EXPECT_EQ(LastStatus("1:0:a"), "0xa0071001");
    EXPECT_EQ(LastStatus("1:0:b"), "0xa0072001");
    EXPECT_EQ(host.PageCount(), 2u);

    const JsonValue dropped = Send(R"({"id":5,"op":"drop","page":"1:0:a"})");
    EXPECT_EQ(dropped.Member("id")->number, "5");
    EXPECT_TRUE(dropped.Member("result")->boolean);
    EXPECT_EQ(host.PageCount(), 1u);
    // Dropping a page that has no agent is no error.
    EXPECT_NE(Send(R"({"id":6,"op":"drop","page":"never"})").Member("result"), nullptr);
    // The same page id later starts afresh.
    EXPECT_EQ(LastStatus("1:0:a"), "0x00000000");
    EXPECT_EQ(LastStatus("1:0:b"), "0xa0072001");
    host.EndOfInput();
    EXPECT_EQ(host.PageCount(), 0u);
}

TEST_F(Dispatch, TextsTheAgentCannotTakeAsWrittenAreRefusedLikeThePlugins) {
    const struct {
        std::string method, args, status;
    } cases[] = {
        {"SelectCertificate", R"(["a\u0000b","","",""])", "0x80070057"},
        {"SelectCertificate", R"(["","","","\ud800"])", "0x80070459"},
        {"GetSignCertInfo", R"(["\udc00SubjectDN"])", "0x80070459"},
        {"SignMsgPKCS7", R"(["text\u0000","SHA-1",true])", "0x80070057"},
        {"SignMsgPKCS7", R"(["text","SHA-1\ud83d",false])", "0x80070459"},
    };
    for (const auto& c : cases) {
        const JsonValue answer = Send(CallJson(3, "p", c.method, c.args));
        EXPECT_EQ(Code(answer), std::stoul(c.status, nullptr, 16)) << c.method << " " << c.args;
        EXPECT_EQ(LastStatus("p"), c.status);
    }
    // A surrogate pair is an ordinary character.
    EXPECT_EQ(Code(Send(CallJson(4, "p", "GetSignCertInfo", R"(["\ud83d\ude00"])"))),
              static_cast<std::uint32_t>(NPQ_E_CERTIFICATE_NOT_READY));
}

TEST_F(Dispatch, AnswersCarryTheIdAsWritten) {
    const JsonValue answer = Send(CallJson(0, "p", "GetLastErrorDesc", "[]").replace(6, 1, "9007199254740993"));
    EXPECT_EQ(answer.Member("id")->number, "9007199254740993");
    EXPECT_NE(answer.Member("result")->text.find(u"(0x00000000)"), std::u16string::npos);
}

}  // namespace
