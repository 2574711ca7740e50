// The native messaging host's framing and dispatch over arbitrary bytes: as a raw stream cut into
// arbitrary pieces, as one well-framed message, and as a call whose method and argument text come
// from the input. Every frame gets exactly one answer, every answer is JSON with an id and either
// a result or an error, and none is larger than a browser takes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_platform_root.h"
#include "host/host.h"
#include "host/json.h"
#include "resources/resources.h"

namespace {

using npq::host::JsonValue;

void Require(bool condition) {
    if (!condition) std::abort();
}

// A platform root of the run's own, without a display: no picker can open.
void PrepareMachine() {
    if (fuzz::UseTemporaryPlatformRoot("npq-fuzz-host")) return;
    unsetenv("DISPLAY");
    AttachModuleResources();
}

void CheckAnswer(const std::string& json) {
    Require(json.size() <= npq::host::kMaxAnswerBytes);
    JsonValue answer;
    std::string problem;
    Require(npq::host::ParseJson(json, &answer, &problem));
    Require(answer.type == JsonValue::Type::Object && answer.Member("id"));
    const JsonValue* error = answer.Member("error");
    Require((answer.Member("result") != nullptr) != (error != nullptr));
    if (error) {
        const JsonValue* code = error->Member("code");
        Require(code && code->type == JsonValue::Type::Number && error->Member("message"));
    }
}

const char* const kMethods[] = {"SelectCertificate", "GetSignCertInfo", "SignMsgPKCS7", "GetLastErrorDesc", "Nope"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PrepareMachine();
    fuzz::Input input(data, size);
    std::size_t answers = 0;
    npq::host::CNativeHost host([&](const std::string& json) {
        CheckAnswer(json);
        ++answers;
    });
    npq::host::FrameDecoder decoder;
    std::size_t events = 0;
    const auto feed = [&](const std::string& bytes) {
        decoder.Feed(bytes.data(), bytes.size());
        while (auto event = decoder.Next()) {
            ++events;
            host.HandleFrame(*event);
        }
    };

    switch (input.Byte() % 3) {
        case 0:  // a raw stream, in pieces of the input's choosing
            while (!input.Empty()) feed(input.Bytes(1 + input.Byte() % 64));
            break;
        case 1:  // one message of arbitrary JSON text
            feed(npq::host::EncodeFrame(input.Bytes(size)));
            break;
        default: {  // calls of one page with arguments written by the input
            while (!input.Empty()) {
                const char* method = kMethods[input.Byte() % std::size(kMethods)];
                const std::string page = std::to_string(input.Byte() % 3);
                const std::string args = input.Bytes(input.Byte());
                feed(npq::host::EncodeFrame(
                    "{\"id\":1,\"op\":\"call\",\"page\":\"" + page +
                    "\",\"frameOrigin\":\"http://127.0.0.1\",\"ancestorOrigins\":[],\"method\":\"" +
                    method + "\",\"args\":[" + args + "]}"));
                if (input.Byte() % 4 == 0) feed(npq::host::EncodeFrame("{\"id\":2,\"op\":\"drop\",\"page\":\"" + page + "\"}"));
            }
        }
    }
    Require(answers == events);
    host.EndOfInput();
    return 0;
}
