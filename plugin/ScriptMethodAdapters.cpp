// The four script methods: check and convert the script arguments, call the agent, and place
// its answer in browser memory.
#include <cstring>
#include <memory>
#include <new>

#include "certs/encodings.h"
#include "pal/oleauto.h"
#include "plugin/ScriptablePluginObject.h"
#include "plugin/browser_services.h"
#include "trace/trace.h"

namespace {

// Lets UniqueBstr free a BSTR from the agent with SysFreeString on every return path, including a
// failed PlaceAgentText.
struct BstrDeleter {
    void operator()(WCHAR* s) const { SysFreeString(s); }
};
using UniqueBstr = std::unique_ptr<WCHAR, BstrDeleter>;

// One script string in both of its forms; both buffers are released with the adapter.
struct ScriptString {
    // narrow is the zero-terminated copy that feeds the UTF-16 step; wide is the form the agent
    // receives.
    std::unique_ptr<char[]> narrow;
    std::unique_ptr<WCHAR[]> wide;
};

bool IsString(const NPVariant& v) { return NPVARIANT_IS_STRING(v); }

bool HasEmbeddedZero(const NPString& s) {
    // NPString data is counted, not zero-terminated, so a zero can sit inside it. Zero length
    // skips the scan; "a\0b" with UTF8Length 3 finds the zero at offset 1 and is refused.
    return s.UTF8Length && std::memchr(s.UTF8Characters, 0, s.UTF8Length) != nullptr;
}

// The trace steps of one string argument.
struct StringArgument {
    // Trace texts for the narrow-copy step and the UTF-16 step of this argument.
    const WCHAR* narrowStep;
    const WCHAR* wideStep;
};

// Script string -> zero-terminated narrow copy -> UTF-16, taken exactly or not at all: an embedded
// zero would cut the text at the zero (a filter, a hash name or a text other than the page's) and
// ill-formed UTF-8 would become U+FFFD, so both are refused (E_INVALIDARG, 0x80070459).
HRESULT ConvertScriptString(const TraceHelper& trace, const NPVariant& arg, const StringArgument& steps,
                            ScriptString& out) {
    const NPString& s = NPVARIANT_TO_STRING(arg);
    if (HasEmbeddedZero(s)) {
        TRACE_STEP(E_INVALIDARG, steps.narrowStep, W("embedded zero"));
        return E_INVALIDARG;
    }
    char* narrow = nullptr;
    HRESULT hResult = ConverNPStringtoNULLEndString(&narrow, s.UTF8Characters, s.UTF8Length);
    // Ownership moves into out before the status is checked, so the buffer is freed with out on
    // whichever path follows.
    out.narrow.reset(narrow);
    TRACE_STEP(hResult, steps.narrowStep, W("FAILED(hResult)"));
    if (FAILED(hResult)) return hResult;

    LPWSTR wide = nullptr;
    int wideLength = 0;
    // The strict conversion refuses ill-formed input instead of replacing it. The result stays in
    // out.wide even if a later argument fails.
    hResult = UTF8ToUTF16Strict(out.narrow.get(), &wide, &wideLength);
    out.wide.reset(wide);
    TRACE_STEP(hResult, steps.wideStep, W("FAILED(hResult)"));
    return hResult;
}

// The string arguments args[0..N-1], in order; the first failure ends the conversion.
template <std::size_t N>
HRESULT ConvertScriptStrings(const TraceHelper& trace, const NPVariant* args, const StringArgument (&steps)[N],
                             ScriptString (&out)[N]) {
    HRESULT hResult = S_OK;
    // The loop condition stops at the first failure. With N = 4 and args[1] refused, args[0] is
    // converted, args[1] fails, and args[2] and args[3] are never read.
    for (std::size_t i = 0; i < N && SUCCEEDED(hResult); ++i)
        hResult = ConvertScriptString(trace, args[i], steps[i], out[i]);
    return hResult;
}

// A text the page gave that cannot be taken as it stands, as opposed to memory running out.
bool IsRefusedText(HRESULT hResult) {
    // Only these two codes count as refusals. E_OUTOFMEMORY or E_POINTER from the copy is not
    // recorded with the agent by the adapters.
    return hResult == E_INVALIDARG || hResult == HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
}

// Entry i describes args[i]. The array length fixes N for ConvertScriptStrings, so it must equal
// the argument count the adapter checks.
constexpr StringArgument kSelectCertificateArguments[] = {
    {W("ConverNPStringtoNULLEndString - SubjectDNFilter"), W("UTF8ToUTF16 - SubjectDNFilter")},
    {W("ConverNPStringtoNULLEndString - IssuerDNFilter"), W("UTF8ToUTF16 - IssuerDNFilter")},
    {W("ConverNPStringtoNULLEndString - SNFilter"), W("UTF8ToUTF16 - SNFilter")},
    {W("ConverNPStringtoNULLEndString - pchUTF8SM2CSPNameList"), W("UTF8ToUTF16 - lpwUTF16SM2CSPNameList")},
};
constexpr StringArgument kGetSignCertInfoArguments[] = {
    {W("ConverNPStringtoNULLEndString - InfoType"), W("UTF8ToUTF16 - InfoType")},
};
constexpr StringArgument kSignMsgPKCS7Arguments[] = {
    {W("ConverNPStringtoNULLEndString - SourceData"), W("UTF8ToUTF16 - SourceData")},
    {W("ConverNPStringtoNULLEndString - Hash Algorithm"), W("UTF8ToUTF16 - Hash Algorithm")},
};

void TraceWideArgument(const ScriptString& s) {
    // Writes the converted UTF-16 text to the trace at info level.
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_WideArgument,
                     static_cast<const WCHAR*>(s.wide.get()));
}

}  // namespace

HRESULT ConverNPStringtoNULLEndString(char** ppszString, const NPUTF8* pchCharacters, std::uint32_t count) {
    TraceHelper trace("ConverNPStringtoNULLEndString");
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_StringCount, count);
    // A null output pointer, or a nonzero count with no characters, gives E_POINTER. Count 0 with
    // null characters is accepted and yields an empty string.
    if (!ppszString || (count && !pchCharacters)) return E_POINTER;
    // count + 1 is computed in size_t, so count 0xFFFFFFFF does not wrap to zero. nothrow new
    // turns an allocation failure into a null check.
    auto* copy = new (std::nothrow) char[static_cast<std::size_t>(count) + 1];
    if (!copy) {
        TraceStatus(E_OUTOFMEMORY, W("New Memory"));
        return E_OUTOFMEMORY;
    }
    // Zero-filling the whole buffer places the terminator at copy[count]; count 3 allocates 4
    // bytes and copy[3] stays 0.
    std::memset(copy, 0, static_cast<std::size_t>(count) + 1);
    if (count) std::memcpy(copy, pchCharacters, count);
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_StringText,
                     static_cast<const char*>(copy));
    *ppszString = copy;
    return S_OK;
}

bool CScriptablePluginObject::ConvertStringToNPVariant(const char* text, NPVariant* result) {
    TraceHelper trace("CScriptablePluginObject::ConvertStringToNPVariant");
    if (!text || !result) {
        WriteTraceRecord(TRACE_ERROR, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_NullResultText);
        return false;
    }
    // strlen ends the text at its first zero, and the counted length never includes the
    // terminator.
    const std::size_t length = std::strlen(text);
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_ResultLength,
                     static_cast<std::uint32_t>(length));
    // The browser counts a string's bytes in 32 bits.
    void* memory = length < 0xFFFFFFFFu ? NPN_MemAlloc(static_cast<std::uint32_t>(length + 1)) : nullptr;
    if (!memory) {
        WriteTraceRecord(TRACE_ERROR, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_ResultAllocFailed);
        return false;
    }
    // The buffer is zero-terminated as well as counted by the variant.
    std::memset(memory, 0, length + 1);
    std::memcpy(memory, text, length);
    // result now holds NPN_MemAlloc memory, which is released through the variant and not freed
    // here.
    STRINGN_TO_NPVARIANT(static_cast<const NPUTF8*>(memory), static_cast<std::uint32_t>(length), *result);
    return true;
}

bool CScriptablePluginObject::npSelectCertificate(const NPVariant* args, std::uint32_t argCount, NPVariant* result) {
    TraceHelper trace("CScriptablePluginObject::npSelectCertificate");
    bool bSuccess = false;
    // Starts false so that every refusal path still gives script a boolean false.
    VARIANT_BOOL bSelected = VARIANT_FALSE;
    TraceParameterInfo(args, argCount);
    // args is checked for null before any element is read, and the || chain stops at the first
    // failed test.
    if (4 != argCount || !args || !IsString(args[0]) || !IsString(args[1]) || !IsString(args[2]) ||
        !IsString(args[3])) {
        TRACE_STEP(E_INVALIDARG, W("Check parameter"),
                   W("4 != argCount || !NPVARIANT_IS_STRING(args[0]) || !NPVARIANT_IS_STRING(args[1]) || "
                     "!NPVARIANT_IS_STRING(args[2])|| !NPVARIANT_IS_STRING(args[3])"));
    } else {
        TRACE_STEP(S_OK, W("Check parameter"), W(""));
        // The four filters follow the argument order. Each keeps its narrow and wide buffers until
        // the method returns, which is after the agent call.
        ScriptString filters[4];
        HRESULT hResult = ConvertScriptStrings(trace, args, kSelectCertificateArguments, filters);
        // A refused text is recorded through the agent's selection-specific entry; other failures
        // are not recorded here.
        if (IsRefusedText(hResult)) m_objCryptoAgent.RecordRefusedSelection(hResult);
        if (SUCCEEDED(hResult)) {
            for (const ScriptString& filter : filters) TraceWideArgument(filter);
            // The agent receives only the wide forms. It writes bSelected, which is read below
            // even when hResult fails.
            hResult = m_objCryptoAgent.SelectCertificate(filters[0].wide.get(), filters[1].wide.get(),
                                                         filters[2].wide.get(), filters[3].wide.get(), &bSelected);
            TRACE_STEP(hResult, W("m_objCryptoAgent.SelectCertificate"), W("FAILED(hResult)"));
            bSuccess = SUCCEEDED(hResult);
        }
    }
    // The result says whether a certificate was selected, on every path.
    if (result) BOOLEAN_TO_NPVARIANT(bSelected != VARIANT_FALSE, *result);
    return bSuccess;
}

bool CScriptablePluginObject::npGetSignCertInfo(const NPVariant* args, std::uint32_t argCount, NPVariant* result) {
    TraceHelper trace("CScriptablePluginObject::npGetSignCertInfo");
    bool bSuccess = false;
    TraceParameterInfo(args, argCount);
    if (1 != argCount || !args || !IsString(args[0])) {
        TRACE_STEP(E_INVALIDARG, W("Check parameter"), W("1 != argCount || !NPVARIANT_IS_STRING(args[0])"));
    } else {
        TRACE_STEP(S_OK, W("Check parameter"), W(""));
        // A one-element array, so the template deduces N = 1 to match kGetSignCertInfoArguments.
        ScriptString infoType[1];
        HRESULT hResult = ConvertScriptStrings(trace, args, kGetSignCertInfoArguments, infoType);
        if (IsRefusedText(hResult)) m_objCryptoAgent.RecordRefusal(hResult);
        if (SUCCEEDED(hResult)) {
            TraceWideArgument(infoType[0]);
            BSTR info = nullptr;
            hResult = m_objCryptoAgent.GetSignCertInfo(infoType[0].wide.get(), &info);
            // Taking ownership right after the call frees the BSTR on every later path, including
            // a failed PlaceAgentText.
            UniqueBstr infoHolder(info);
            TRACE_STEP(hResult, W("m_objCryptoAgent.GetSignCertInfo"), W("FAILED(hResult)"));
            // PlaceAgentText writes result only on success; otherwise the null below is set.
            if (SUCCEEDED(hResult)) bSuccess = PlaceAgentText(trace, info, W("UTF16ToUTF8 - Reture Content Info"), result);
        }
    }
    // Every failure, from the argument check to placing the text, gives script null instead of
    // leaving result unset.
    if (!bSuccess && result) NULL_TO_NPVARIANT(*result);
    return bSuccess;
}

bool CScriptablePluginObject::npSignMsgPKCS7(const NPVariant* args, std::uint32_t argCount, NPVariant* result) {
    TraceHelper trace("CScriptablePluginObject::npSignMsgPKCS7");
    bool bSuccess = false;
    TraceParameterInfo(args, argCount);
    // The third argument must be a script boolean; it is passed through without text conversion.
    if (3 != argCount || !args || !IsString(args[0]) || !IsString(args[1]) || !NPVARIANT_IS_BOOLEAN(args[2])) {
        TRACE_STEP(E_INVALIDARG, W("Check parameter"),
                   W("3 != argCount || !NPVARIANT_IS_STRING(args[0])|| !NPVARIANT_IS_STRING(args[1])|| "
                     "!NPVARIANT_IS_BOOLEAN(args[2])"));
    } else {
        TRACE_STEP(S_OK, W("Check parameter"), W(""));
        ScriptString texts[2];
        HRESULT hResult = ConvertScriptStrings(trace, args, kSignMsgPKCS7Arguments, texts);
        if (IsRefusedText(hResult)) m_objCryptoAgent.RecordRefusal(hResult);
        if (SUCCEEDED(hResult)) {
            TraceWideArgument(texts[0]);
            TraceWideArgument(texts[1]);
            // Maps the script boolean to VARIANT_TRUE (-1) or VARIANT_FALSE (0), the forms the
            // agent takes.
            const VARIANT_BOOL bAttach = NPVARIANT_TO_BOOLEAN(args[2]) ? VARIANT_TRUE : VARIANT_FALSE;
            BSTR signature = nullptr;
            hResult = m_objCryptoAgent.SignMsgPKCS7(texts[0].wide.get(), texts[1].wide.get(), bAttach, &signature);
            UniqueBstr signatureHolder(signature);
            TRACE_STEP(hResult, W("m_objCryptoAgent.SignMsgPKCS7"), W("FAILED(hResult)"));
            if (SUCCEEDED(hResult))
                bSuccess = PlaceAgentText(trace, signature, W("UTF16ToUTF8 - Reture Signature"), result);
        }
    }
    if (!bSuccess && result) NULL_TO_NPVARIANT(*result);
    return bSuccess;
}

bool CScriptablePluginObject::npGetLastErrorDesc(const NPVariant* args, std::uint32_t argCount, NPVariant* result) {
    TraceHelper trace("CScriptablePluginObject::npGetLastErrorDesc");
    bool bSuccess = false;
    TraceParameterInfo(args, argCount);
    // No argument is read, so args may be null. Any count other than zero is refused.
    if (0 != argCount) {
        TRACE_STEP(E_INVALIDARG, W("Check parameters."), W("0 != argCount"));
    } else {
        TRACE_STEP(S_OK, W("Check parameters."), W(""));
        BSTR description = nullptr;
        // No argument conversion runs first, so this reports the status the previous call left
        // with the agent, including a recorded refusal.
        const HRESULT hResult = m_objCryptoAgent.GetLastErrorDesc(&description);
        UniqueBstr descriptionHolder(description);
        TRACE_STEP(hResult, W("m_objCryptoAgent.GetLastErrorDesc"), W("FAILED(hResult)"));
        if (SUCCEEDED(hResult)) bSuccess = PlaceAgentText(trace, description, W("UTF16ToUTF8 - Description."), result);
    }
    if (!bSuccess && result) NULL_TO_NPVARIANT(*result);
    return bSuccess;
}

// The agent's text -> UTF-8 -> browser memory. False when either step fails.
bool CScriptablePluginObject::PlaceAgentText(const TraceHelper& trace, BSTR text, const WCHAR* step,
                                             NPVariant* result) {
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_AgentResult,
                     static_cast<const WCHAR*>(text));
    LPSTR utf8 = nullptr;
    int utf8Length = 0;
    // Produces a new UTF-8 buffer, owned by utf8Holder and freed with delete[] when this method
    // returns, after its text has been copied.
    const HRESULT hResult = UTF16ToUTF8(text, &utf8, &utf8Length);
    std::unique_ptr<char[]> utf8Holder(utf8);
    TRACE_STEP(hResult, step, W("FAILED(hResult)"));
    if (FAILED(hResult)) return false;
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_Utf8Result,
                     static_cast<const char*>(utf8));
    // The copy into NPN_MemAlloc memory is needed because the browser frees result strings with
    // its own allocator; a new[] buffer cannot be handed over.
    const bool placed = ConvertStringToNPVariant(utf8, result);
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_ResultPlaced, placed);
    return placed;
}
