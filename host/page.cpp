/*
 * Runs one page's calls into its crypto agent. The constructor loads the origin allow-list once.
 * Call classifies the argument shape first but reports it only after the origin check, so a
 * refused origin wins over bad arguments. It then checks the string arguments' UTF-16 text,
 * dispatches to the agent, and turns a returned BSTR into a JSON string literal. Refusals are
 * recorded on the agent, so a later GetLastErrorDesc, which skips the origin check, can report
 * them.
 */
#include <memory>

#include "host/host.h"
#include "host/page.h"
#include "pal/oleauto.h"
#include "pal/window.h"
#include "trace/trace.h"

namespace npq::host {
namespace {

// Lets unique_ptr free an agent-allocated BSTR with SysFreeString on every return path.
struct BstrDeleter {
    void operator()(WCHAR* s) const { SysFreeString(s); }
};
using UniqueBstr = std::unique_ptr<WCHAR, BstrDeleter>;

// The UTF-16 surrogate ranges: a high one (D800–DBFF) must be followed directly by a low one
// (DC00–DFFF).
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A page's text is taken exactly or not at all, as the plug-in's adapters take it: an embedded zero
// would cut it (E_INVALIDARG) and a surrogate without its pair has no UTF-8 form (0x80070459).
HRESULT CheckPageText(std::u16string_view text) {
    // Example: u"a\xD800\xDC00" passes, skipping the pair as one step; u"\xDC00" alone fails, and
    // so does a high surrogate in the last position, because the i + 1 < size test fails.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 0) return E_INVALIDARG;
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
        }
    }
    return S_OK;
}

// The first count arguments, all strings, checked in order; the first refused one ends the check.
HRESULT CheckPageTexts(const std::vector<JsonValue>& args, std::size_t count) {
    HRESULT hResult = S_OK;
    // Precondition: args holds at least count strings; Call ensures this with ArgumentsAre before
    // calling. The SUCCEEDED test stops at the first refusal.
    for (std::size_t i = 0; i < count && SUCCEEDED(hResult); ++i) hResult = CheckPageText(args[i].text);
    return hResult;
}

// The size comparison comes first, so the indexed loop never runs past args.
bool ArgumentsAre(const std::vector<JsonValue>& args, std::initializer_list<JsonValue::Type> types) {
    if (args.size() != types.size()) return false;
    std::size_t i = 0;
    for (JsonValue::Type type : types)
        if (args[i++].type != type) return false;
    return true;
}

std::string JsonText(const WCHAR* text) {
    std::string json;
    // A null text becomes the empty JSON string literal.
    AppendJsonString(json, std::u16string_view(text ? text : u""));
    return json;
}

CallOutcome Failed(HRESULT status) { return CallOutcome{CallOutcome::Kind::Failed, {}, status}; }

}  // namespace

// Linear scan with exact UTF-16 comparison; *method is written only on a match.
bool MethodByName(std::u16string_view name, Method* method) {
    static constexpr struct {
        std::u16string_view name;
        Method method;
    } kMethods[] = {
        {u"SelectCertificate", Method::SelectCertificate},
        {u"GetSignCertInfo", Method::GetSignCertInfo},
        {u"SignMsgPKCS7", Method::SignMsgPKCS7},
        {u"GetLastErrorDesc", Method::GetLastErrorDesc},
    };
    for (const auto& entry : kMethods) {
        if (entry.name != name) continue;
        *method = entry.method;
        return true;
    }
    return false;
}

CPage::CPage() {
    TraceHelper trace("CPage::CPage");
    // The status is only traced, and construction goes on whatever the status is.
    const LONG status = LoadOriginAllowList(&origins);
    TRACE_STEP(HRESULT_FROM_WIN32(static_cast<DWORD>(status)), W("LoadOriginAllowList"), W("status != ERROR_SUCCESS"));
}

std::string CPage::LastErrorJson() {
    BSTR description = nullptr;
    // The holder is made only after success, so a failed call frees nothing and returns the empty
    // literal.
    if (FAILED(agent.GetLastErrorDesc(&description))) return JsonText(nullptr);
    UniqueBstr holder(description);
    return JsonText(description);
}

CallOutcome CPage::Call(Method method, const std::vector<JsonValue>& args, std::string_view frameOrigin,
                        const std::vector<std::string>& ancestors) {
    TraceHelper trace("CPage::Call");
    using Type = JsonValue::Type;
    // Only argumentsFit is computed here and used after the origin check. Any method not listed
    // (GetLastErrorDesc) must take no arguments.
    const bool argumentsFit =
        method == Method::SelectCertificate ? ArgumentsAre(args, {Type::String, Type::String, Type::String, Type::String})
        : method == Method::GetSignCertInfo ? ArgumentsAre(args, {Type::String})
        : method == Method::SignMsgPKCS7    ? ArgumentsAre(args, {Type::String, Type::String, Type::Boolean})
                                            : args.empty();
    if (method != Method::GetLastErrorDesc) {
        const HRESULT hOrigin = CheckPageOrigins(origins, frameOrigin, ancestors);
        TRACE_STEP(hOrigin, W("CheckPageOrigins"), W("origin not allowed"));
        if (FAILED(hOrigin)) {
            // Stored on the agent so that GetLastErrorDesc, still allowed from any origin, can
            // describe the refusal.
            agent.RecordRefusal(hOrigin);
            return Failed(hOrigin);
        }
    }
    if (!argumentsFit) {
        TRACE_STEP(E_INVALIDARG, W("Check parameter"), W("argument count or types"));
        // A default CallOutcome is Kind::BadArguments with status S_OK; the agent is not touched.
        return CallOutcome{};
    }

    // The string arguments, checked before the call starts; a refused SelectCertificate leaves
    // nothing selected, as a failed one does.
    const std::size_t textCount = method == Method::SelectCertificate ? 4
                                  : method == Method::SignMsgPKCS7   ? 2
                                  : method == Method::GetSignCertInfo ? 1
                                                                      : 0;
    // Matches ArgumentsAre's leading string positions; SignMsgPKCS7's third argument is a Boolean,
    // hence 2.
    HRESULT hResult = CheckPageTexts(args, textCount);
    TRACE_STEP(hResult, W("Check argument texts"), W("embedded zero or unpaired surrogate"));
    if (FAILED(hResult)) {
        if (method == Method::SelectCertificate)
            agent.RecordRefusedSelection(hResult);
        else
            agent.RecordRefusal(hResult);
        return Failed(hResult);
    }

    // Filled by GetSignCertInfo, SignMsgPKCS7 and GetLastErrorDesc; SelectCertificate leaves it
    // null and answers with a JSON "true" or "false" instead.
    BSTR text = nullptr;
    std::string resultJson;
    switch (method) {
        case Method::SelectCertificate: {
            // The picker centres over the browser window the user works in.
            SetActiveWindow(GetDisplayActiveWindow());
            VARIANT_BOOL selected = VARIANT_FALSE;
            hResult = agent.SelectCertificate(args[0].text.c_str(), args[1].text.c_str(), args[2].text.c_str(),
                                              args[3].text.c_str(), &selected);
            resultJson = selected != VARIANT_FALSE ? "true" : "false";
            break;
        }
        case Method::GetSignCertInfo:
            hResult = agent.GetSignCertInfo(args[0].text.c_str(), &text);
            break;
        case Method::SignMsgPKCS7:
            hResult = agent.SignMsgPKCS7(args[0].text.c_str(), args[1].text.c_str(),
                                         args[2].boolean ? VARIANT_TRUE : VARIANT_FALSE, &text);
            break;
        case Method::GetLastErrorDesc:
            hResult = agent.GetLastErrorDesc(&text);
            break;
    }
    // Ownership is taken before the failure check, so a BSTR returned with a failing status is
    // still freed.
    UniqueBstr textHolder(text);
    TRACE_STEP(hResult, W("Call agent"), W("FAILED(hResult)"));
    if (FAILED(hResult)) return Failed(hResult);
    // With no text, resultJson keeps what the switch set: "true"/"false" for SelectCertificate,
    // otherwise empty.
    if (text) resultJson = JsonText(text);
    return CallOutcome{CallOutcome::Kind::Result, std::move(resultJson), S_OK};
}

}  // namespace npq::host
