// The request dispatch: the request's fields, the page's agent, and exactly one answer.
#include <algorithm>
#include <cstdio>
#include <vector>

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

// The serialized origins of a JSON array of strings, as ASCII.
bool ReadOrigins(const JsonValue* array, std::vector<std::string>* origins) {
    if (!array || array->type != JsonValue::Type::Array) return false;
    for (const JsonValue& item : array->items) {
        if (item.type != JsonValue::Type::String) return false;
        origins->push_back(AsciiOrigin(item.text));
    }
    return true;
}

// Room for an answer's id and members around a part of a long result.
constexpr std::size_t kMaxAnswerPart = kMaxAnswerBytes - 4096;

// Where a part of a JSON string's contents that starts at begin and holds at most limit bytes
// ends: never inside an escape or a UTF-8 sequence.
std::size_t JsonStringPartEnd(std::string_view text, std::size_t begin, std::size_t limit) {
    std::size_t end = begin;
    while (end < text.size()) {
        const auto c = static_cast<unsigned char>(text[end]);
        std::size_t unit = 1;
        if (c == '\\')
            unit = end + 1 < text.size() && text[end + 1] == 'u' ? 6 : 2;
        else if (c >= 0xF0)
            unit = 4;
        else if (c >= 0xE0)
            unit = 3;
        else if (c >= 0xC0)
            unit = 2;
        if (end + unit - begin > limit) break;
        end += unit;
    }
    return end < text.size() ? end : text.size();
}

// The extension's content-script match patterns for the allow-list a new page would be checked
// against, as a JSON array.
std::string OriginPatternsJson() {
    TraceHelper trace("OriginPatternsJson");
    OriginAllowList list;
    const LONG status = LoadOriginAllowList(&list);
    TRACE_STEP(HRESULT_FROM_WIN32(static_cast<DWORD>(status)), W("LoadOriginAllowList"), W("status != ERROR_SUCCESS"));
    std::vector<std::string> patterns;
    for (const OriginEntry& entry : list.Entries()) {
        std::string pattern = entry.MatchPattern();
        if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(std::move(pattern));
    }
    std::string json = "[";
    for (const std::string& pattern : patterns) {
        if (json.size() > 1) json += ",";
        AppendJsonString(json, pattern);
    }
    return json + "]";
}

}  // namespace

CNativeHost::CNativeHost(AnswerSink sink) : m_sink(std::move(sink)) {}

CNativeHost::~CNativeHost() = default;

void CNativeHost::Answer(std::string json) {
    if (m_sink) m_sink(json);
}

void CNativeHost::HandleFrame(FrameDecoder::Event event) {
    switch (event.kind) {
        case FrameDecoder::EventKind::Message:
            HandleMessage(std::move(event.bytes));
            break;
        case FrameDecoder::EventKind::TooLarge:
            Answer(ProtocolError(IdFromHead(event.bytes), "request larger than 64 MiB"));
            break;
    }
}

void CNativeHost::HandleMessage(std::string json) {
    TraceHelper trace("CNativeHost::HandleMessage");
    JsonValue request;
    std::string problem;
    const bool parsed = ParseJson(json, &request, &problem);
    // The request's bytes are not needed past this point, and a long text's are many.
    std::string().swap(json);
    if (!parsed) return Answer(ProtocolError("null", "malformed JSON: " + problem));
    if (request.type != JsonValue::Type::Object) return Answer(ProtocolError("null", "request is not an object"));
    const JsonValue* id = request.Member("id");
    const std::string idJson = IdJson(id);
    if (!IsIntegerId(id)) return Answer(ProtocolError(idJson, "\"id\" missing or not an integer"));
    const std::u16string* op = StringMember(request, "op");
    if (!op) return Answer(ProtocolError(idJson, "\"op\" missing or not a string"));
    if (*op == u"origins") return Answer("{\"id\":" + idJson + ",\"result\":" + OriginPatternsJson() + "}");
    const std::u16string* page = StringMember(request, "page");
    if (!page || page->empty()) return Answer(ProtocolError(idJson, "\"page\" missing or not a non-empty string"));

    if (*op == u"drop") {
        Drop(*page);
        return Answer("{\"id\":" + idJson + ",\"result\":true}");
    }
    if (*op != u"call") return Answer(ProtocolError(idJson, "unknown \"op\""));

    const std::u16string* frameOrigin = StringMember(request, "frameOrigin");
    const JsonValue* ancestors = request.Member("ancestorOrigins");
    const std::u16string* methodName = StringMember(request, "method");
    const JsonValue* args = request.Member("args");
    std::vector<std::string> ancestorOrigins;
    if (!frameOrigin || !ReadOrigins(ancestors, &ancestorOrigins))
        return Answer(ProtocolError(idJson, "\"frameOrigin\" or \"ancestorOrigins\" missing or not strings"));
    Method method{};
    if (!methodName || !MethodByName(*methodName, &method))
        return Answer(ProtocolError(idJson, "\"method\" missing or unknown"));
    if (!args || args->type != JsonValue::Type::Array) return Answer(ProtocolError(idJson, "\"args\" missing or not an array"));

    // The page's agent is made on its first call and held here while the call runs: a "drop" that
    // arrives meanwhile (read from inside the picker's loop) must not free it under the call.
    std::shared_ptr<CPage>& slot = m_pages[*page];
    if (!slot) slot = std::make_shared<CPage>();
    const std::shared_ptr<CPage> holder = slot;
    const CallOutcome outcome = holder->Call(method, args->items, AsciiOrigin(*frameOrigin), ancestorOrigins);
    switch (outcome.kind) {
        case CallOutcome::Kind::Result:
            return AnswerResult(idJson, outcome.resultJson);
        case CallOutcome::Kind::Failed:
            return Answer("{\"id\":" + idJson + ",\"error\":{\"code\":" +
                          std::to_string(static_cast<std::uint32_t>(outcome.status)) +
                          ",\"message\":" + holder->LastErrorJson() + "}}");
        case CallOutcome::Kind::BadArguments:
            return Answer(ProtocolError(idJson, "wrong number or types of \"args\" for the method"));
    }
}

void CNativeHost::AnswerResult(const std::string& idJson, const std::string& resultJson) {
    const std::string head = "{\"id\":" + idJson + ",\"result\":";
    if (head.size() + resultJson.size() + 1 <= kMaxAnswerBytes || resultJson.front() != '"')
        return Answer(head + resultJson + "}");
    // A string the browser would not take in one answer goes in parts it joins: every part but
    // the last as {"id":..,"part":".."}, the last as the result. Parts end between characters and
    // escapes, so each is a JSON string of its own.
    const std::string_view text = std::string_view(resultJson).substr(1, resultJson.size() - 2);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = JsonStringPartEnd(text, begin, kMaxAnswerPart);
        if (end == text.size()) return Answer(head + "\"" + std::string(text.substr(begin)) + "\"}");
        Answer("{\"id\":" + idJson + ",\"part\":\"" + std::string(text.substr(begin, end - begin)) + "\"}");
        begin = end;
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
