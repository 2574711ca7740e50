// The request dispatch: the request's fields, the page's agent, and exactly one answer.
#include <cstdio>

#include "host/host.h"
#include "host/json.h"
#include "host/page.h"
#include "trace/trace.h"

namespace npq::host {
namespace {

// An id as the request wrote it: a JSON integer, echoed back unchanged.
bool IsIntegerId(const JsonValue* id) {
    if (!id || id->type != JsonValue::Type::Number) return false;
    return id->number.find_first_of(".eE") == std::string::npos && id->number.size() <= 20;
}

std::string IdJson(const JsonValue* id) { return IsIntegerId(id) ? id->number : "null"; }

std::string ProtocolError(const std::string& idJson, std::string_view why) {
    std::string json = "{\"id\":" + idJson + ",\"error\":{\"code\":" +
                       std::to_string(static_cast<std::uint32_t>(E_INVALIDARG)) + ",\"message\":";
    AppendJsonString(json, why);
    json += "}}";
    return json;
}

const std::u16string* StringMember(const JsonValue& request, std::string_view name) {
    const JsonValue* member = request.Member(name);
    return member && member->type == JsonValue::Type::String ? &member->text : nullptr;
}

// Serialized origins are ASCII; anything else cannot be on the list and stays unmatched.
std::string AsciiOrigin(const std::u16string& text) {
    std::string ascii;
    for (char16_t c : text) ascii.push_back(c < 0x80 && c != 0 ? static_cast<char>(c) : '\x7f');
    return ascii;
}

// The id a frame too large to read names in its first bytes ({"id":123,...), else null.
std::string IdFromHead(std::string_view head) {
    std::size_t i = 0;
    const auto blanks = [&] {
        while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\n' || head[i] == '\r')) ++i;
    };
    const auto take = [&](std::string_view word) {
        blanks();
        if (head.substr(i, word.size()) != word) return false;
        i += word.size();
        return true;
    };
    if (!take("{") || !take("\"id\"") || !take(":")) return "null";
    blanks();
    const std::size_t start = i;
    if (i < head.size() && head[i] == '-') ++i;
    while (i < head.size() && head[i] >= '0' && head[i] <= '9') ++i;
    const std::string_view digits = head.substr(start, i - start);
    blanks();
    if (digits.empty() || digits == "-" || digits.size() > 20 || i >= head.size() || (head[i] != ',' && head[i] != '}'))
        return "null";
    return std::string(digits);
}

}  // namespace

CNativeHost::CNativeHost(AnswerSink sink) : m_sink(std::move(sink)) {}

CNativeHost::~CNativeHost() = default;

void CNativeHost::Answer(std::string json) {
    if (m_sink) m_sink(json);
}

void CNativeHost::HandleFrame(const FrameDecoder::Event& event) {
    switch (event.kind) {
        case FrameDecoder::EventKind::Message:
            HandleMessage(event.bytes);
            break;
        case FrameDecoder::EventKind::TooLarge:
            Answer(ProtocolError(IdFromHead(event.bytes), "request larger than 4 MiB"));
            break;
        case FrameDecoder::EventKind::Broken:
            Answer(ProtocolError("null", "message length beyond what a browser sends: framing broken"));
            break;
    }
}

void CNativeHost::HandleMessage(std::string_view json) {
    TraceHelper trace("CNativeHost::HandleMessage");
    JsonValue request;
    std::string problem;
    if (!ParseJson(json, &request, &problem)) return Answer(ProtocolError("null", "malformed JSON: " + problem));
    if (request.type != JsonValue::Type::Object) return Answer(ProtocolError("null", "request is not an object"));
    const JsonValue* id = request.Member("id");
    const std::string idJson = IdJson(id);
    if (!IsIntegerId(id)) return Answer(ProtocolError(idJson, "\"id\" missing or not an integer"));
    const std::u16string* op = StringMember(request, "op");
    const std::u16string* page = StringMember(request, "page");
    if (!op) return Answer(ProtocolError(idJson, "\"op\" missing or not a string"));
    if (!page || page->empty()) return Answer(ProtocolError(idJson, "\"page\" missing or not a non-empty string"));

    if (*op == u"drop") {
        Drop(*page);
        return Answer("{\"id\":" + idJson + ",\"result\":true}");
    }
    if (*op != u"call") return Answer(ProtocolError(idJson, "unknown \"op\""));

    const std::u16string* frameOrigin = StringMember(request, "frameOrigin");
    const std::u16string* topOrigin = StringMember(request, "topOrigin");
    const std::u16string* methodName = StringMember(request, "method");
    const JsonValue* args = request.Member("args");
    if (!frameOrigin || !topOrigin)
        return Answer(ProtocolError(idJson, "\"frameOrigin\" or \"topOrigin\" missing or not a string"));
    Method method{};
    if (!methodName || !MethodByName(*methodName, &method))
        return Answer(ProtocolError(idJson, "\"method\" missing or unknown"));
    if (!args || args->type != JsonValue::Type::Array) return Answer(ProtocolError(idJson, "\"args\" missing or not an array"));

    // The page's agent is made on its first call and held here while the call runs: a "drop" that
    // arrives meanwhile (read from inside the picker's loop) must not free it under the call.
    std::shared_ptr<CPage>& slot = m_pages[*page];
    if (!slot) slot = std::make_shared<CPage>();
    const std::shared_ptr<CPage> holder = slot;
    const CallOutcome outcome = holder->Call(method, args->items, AsciiOrigin(*frameOrigin), AsciiOrigin(*topOrigin));
    switch (outcome.kind) {
        case CallOutcome::Kind::Result:
            return Answer("{\"id\":" + idJson + ",\"result\":" + outcome.resultJson + "}");
        case CallOutcome::Kind::Failed:
            return Answer("{\"id\":" + idJson + ",\"error\":{\"code\":" +
                          std::to_string(static_cast<std::uint32_t>(outcome.status)) +
                          ",\"message\":" + holder->LastErrorJson() + "}}");
        case CallOutcome::Kind::BadArguments:
            return Answer(ProtocolError(idJson, "wrong number or types of \"args\" for the method"));
    }
}

void CNativeHost::Drop(const std::u16string& page) {
    TraceHelper trace("CNativeHost::Drop");
    const auto found = m_pages.find(page);
    if (found == m_pages.end()) return;
    const std::shared_ptr<CPage> dropped = std::move(found->second);
    m_pages.erase(found);
    dropped->agent.CancelPicker();
}

void CNativeHost::EndOfInput() {
    TraceHelper trace("CNativeHost::EndOfInput");
    while (!m_pages.empty()) Drop(std::u16string(m_pages.begin()->first));
}

}  // namespace npq::host
