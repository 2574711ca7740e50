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

struct BstrDeleter {
    void operator()(WCHAR* s) const { SysFreeString(s); }
};
using UniqueBstr = std::unique_ptr<WCHAR, BstrDeleter>;

// One script string in both of its forms; both buffers are released with the adapter.
struct ScriptString {
    std::unique_ptr<char[]> narrow;
    std::unique_ptr<WCHAR[]> wide;
};

bool IsString(const NPVariant& v) { return NPVARIANT_IS_STRING(v); }

bool HasEmbeddedZero(const NPString& s) {
    return s.UTF8Length && std::memchr(s.UTF8Characters, 0, s.UTF8Length) != nullptr;
}

// Script string -> zero-terminated narrow copy -> UTF-16. The steps are labelled with the
// adapter's name and the argument's step names.
HRESULT ConvertScriptString(const TraceHelper& trace, const NPVariant& arg, ScriptString& out,
                            const WCHAR* narrowStep, const WCHAR* wideStep) {
    char* narrow = nullptr;
    const NPString& s = NPVARIANT_TO_STRING(arg);
    HRESULT hResult = ConverNPStringtoNULLEndString(&narrow, s.UTF8Characters, s.UTF8Length);
    out.narrow.reset(narrow);
    TRACE_STEP(hResult, narrowStep, W("FAILED(hResult)"));
    if (FAILED(hResult)) return hResult;

    LPWSTR wide = nullptr;
    int wideLength = 0;
    hResult = UTF8ToUTF16(out.narrow.get(), &wide, &wideLength);
    out.wide.reset(wide);
    TRACE_STEP(hResult, wideStep, W("FAILED(hResult)"));
    return hResult;
}

void TraceWideArgument(const ScriptString& s) {
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_WideArgument,
                     static_cast<const WCHAR*>(s.wide.get()));
}

}  // namespace

HRESULT ConverNPStringtoNULLEndString(char** ppszString, const NPUTF8* pchCharacters, std::uint32_t count) {
    TraceHelper trace("ConverNPStringtoNULLEndString");
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_StringCount, count);
    if (!ppszString || (count && !pchCharacters)) return E_POINTER;
    auto* copy = new (std::nothrow) char[static_cast<std::size_t>(count) + 1];
    if (!copy) {
        TraceStatus(E_OUTOFMEMORY, W("New Memory"));
        return E_OUTOFMEMORY;
    }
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
    const std::size_t length = std::strlen(text);
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_ResultLength,
                     static_cast<std::uint32_t>(length));
    // The browser counts a string's bytes in 32 bits.
    void* memory = length < 0xFFFFFFFFu ? NPN_MemAlloc(static_cast<std::uint32_t>(length + 1)) : nullptr;
    if (!memory) {
        WriteTraceRecord(TRACE_ERROR, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_ResultAllocFailed);
        return false;
    }
    std::memset(memory, 0, length + 1);
    std::memcpy(memory, text, length);
    STRINGN_TO_NPVARIANT(static_cast<const NPUTF8*>(memory), static_cast<std::uint32_t>(length), *result);
    return true;
}

bool CScriptablePluginObject::npSelectCertificate(const NPVariant* args, std::uint32_t argCount, NPVariant* result) {
    TraceHelper trace("CScriptablePluginObject::npSelectCertificate");
    bool bSuccess = false;
    VARIANT_BOOL bSelected = VARIANT_FALSE;
    TraceParameterInfo(args, argCount);
    if (4 != argCount || !args || !IsString(args[0]) || !IsString(args[1]) || !IsString(args[2]) ||
        !IsString(args[3])) {
        TRACE_STEP(E_INVALIDARG, W("Check parameter"),
                   W("4 != argCount || !NPVARIANT_IS_STRING(args[0]) || !NPVARIANT_IS_STRING(args[1]) || "
                     "!NPVARIANT_IS_STRING(args[2])|| !NPVARIANT_IS_STRING(args[3])"));
    } else {
        TRACE_STEP(S_OK, W("Check parameter"), W(""));
        ScriptString subject, issuer, serial, providers;
        HRESULT hResult = ConvertScriptString(trace, args[0], subject, W("ConverNPStringtoNULLEndString - SubjectDNFilter"),
                                              W("UTF8ToUTF16 - SubjectDNFilter"));
        if (SUCCEEDED(hResult))
            hResult = ConvertScriptString(trace, args[1], issuer, W("ConverNPStringtoNULLEndString - IssuerDNFilter"),
                                          W("UTF8ToUTF16 - IssuerDNFilter"));
        if (SUCCEEDED(hResult))
            hResult = ConvertScriptString(trace, args[2], serial, W("ConverNPStringtoNULLEndString - SNFilter"),
                                          W("UTF8ToUTF16 - SNFilter"));
        if (SUCCEEDED(hResult))
            hResult = ConvertScriptString(trace, args[3], providers,
                                          W("ConverNPStringtoNULLEndString - pchUTF8SM2CSPNameList"),
                                          W("UTF8ToUTF16 - lpwUTF16SM2CSPNameList"));
        if (SUCCEEDED(hResult)) {
            TraceWideArgument(subject);
            TraceWideArgument(issuer);
            TraceWideArgument(serial);
            TraceWideArgument(providers);
            hResult = m_objCryptoAgent.SelectCertificate(subject.wide.get(), issuer.wide.get(), serial.wide.get(),
                                                         providers.wide.get(), &bSelected);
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
        ScriptString infoType;
        HRESULT hResult = ConvertScriptString(trace, args[0], infoType, W("ConverNPStringtoNULLEndString - InfoType"),
                                              W("UTF8ToUTF16 - InfoType"));
        if (SUCCEEDED(hResult)) {
            TraceWideArgument(infoType);
            BSTR info = nullptr;
            hResult = m_objCryptoAgent.GetSignCertInfo(infoType.wide.get(), &info);
            UniqueBstr infoHolder(info);
            TRACE_STEP(hResult, W("m_objCryptoAgent.GetSignCertInfo"), W("FAILED(hResult)"));
            if (SUCCEEDED(hResult)) bSuccess = PlaceAgentText(trace, info, W("UTF16ToUTF8 - Reture Content Info"), result);
        }
    }
    if (!bSuccess && result) NULL_TO_NPVARIANT(*result);
    return bSuccess;
}

bool CScriptablePluginObject::npSignMsgPKCS7(const NPVariant* args, std::uint32_t argCount, NPVariant* result) {
    TraceHelper trace("CScriptablePluginObject::npSignMsgPKCS7");
    bool bSuccess = false;
    TraceParameterInfo(args, argCount);
    if (3 != argCount || !args || !IsString(args[0]) || !IsString(args[1]) || !NPVARIANT_IS_BOOLEAN(args[2])) {
        TRACE_STEP(E_INVALIDARG, W("Check parameter"),
                   W("3 != argCount || !NPVARIANT_IS_STRING(args[0])|| !NPVARIANT_IS_STRING(args[1])|| "
                     "!NPVARIANT_IS_BOOLEAN(args[2])"));
    } else if (HasEmbeddedZero(NPVARIANT_TO_STRING(args[0]))) {
        // The agent takes a terminated text: the part after the zero would go unsigned while the
        // page believes it signed the whole.
        TRACE_STEP(E_INVALIDARG, W("Check parameter"), W("embedded zero in args[0]"));
    } else {
        TRACE_STEP(S_OK, W("Check parameter"), W(""));
        ScriptString source, hashAlg;
        HRESULT hResult = ConvertScriptString(trace, args[0], source, W("ConverNPStringtoNULLEndString - SourceData"),
                                              W("UTF8ToUTF16 - SourceData"));
        if (SUCCEEDED(hResult))
            hResult = ConvertScriptString(trace, args[1], hashAlg, W("ConverNPStringtoNULLEndString - Hash Algorithm"),
                                          W("UTF8ToUTF16 - Hash Algorithm"));
        if (SUCCEEDED(hResult)) {
            TraceWideArgument(source);
            TraceWideArgument(hashAlg);
            const VARIANT_BOOL bAttach = NPVARIANT_TO_BOOLEAN(args[2]) ? VARIANT_TRUE : VARIANT_FALSE;
            BSTR signature = nullptr;
            hResult = m_objCryptoAgent.SignMsgPKCS7(source.wide.get(), hashAlg.wide.get(), bAttach, &signature);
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
    if (0 != argCount) {
        TRACE_STEP(E_INVALIDARG, W("Check parameters."), W("0 != argCount"));
    } else {
        TRACE_STEP(S_OK, W("Check parameters."), W(""));
        BSTR description = nullptr;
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
    const HRESULT hResult = UTF16ToUTF8(text, &utf8, &utf8Length);
    std::unique_ptr<char[]> utf8Holder(utf8);
    TRACE_STEP(hResult, step, W("FAILED(hResult)"));
    if (FAILED(hResult)) return false;
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_Utf8Result,
                     static_cast<const char*>(utf8));
    const bool placed = ConvertStringToNPVariant(utf8, result);
    WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_ResultPlaced, placed);
    return placed;
}
