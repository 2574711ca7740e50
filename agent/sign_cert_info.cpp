// GetSignCertInfo: one attribute of the selected certificate as text.
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include "agent/CryptoAgent.h"
#include "certs/cert_filter.h"
#include "certs/cert_query.h"
#include "certs/encodings.h"
#include "certs/unregistered_cert.h"
#include "pal/crt_time.h"
#include "pal/oleauto.h"
#include "pal/wincrypt_cert.h"
#include "trace/trace.h"

namespace {

// Unknown stands for any keyword that matches no entry of kKeywords; ProduceInfo answers it with
// E_INVALIDARG.
enum class InfoType { SubjectDN, SubjectCN, SerialNumber, CertType, CertTimeFrom, CertTimeOut, SubjectKeyID, IssuerDN,
                      CertContent, Unknown };

struct Keyword {
    const WCHAR* name;
    InfoType type;
};

// Compared in this order; the first match decides.
constexpr Keyword kKeywords[] = {
    {W("SubjectDN"), InfoType::SubjectDN},       {W("SubjectCN"), InfoType::SubjectCN},
    {W("SerialNumber"), InfoType::SerialNumber}, {W("CertType"), InfoType::CertType},
    {W("CertTimeFrom"), InfoType::CertTimeFrom}, {W("CertTimeOut"), InfoType::CertTimeOut},
    {W("SubjectKeyID"), InfoType::SubjectKeyID}, {W("IssuerDN"), InfoType::IssuerDN},
    {W("CertContent"), InfoType::CertContent},
};

// Prefixes of signature algorithm OIDs. CertType reports SM2 for the first and RSA for the second,
// and any other certificate fails with NPQ_E_INVALID_KEY_ALGORITHM.
constexpr char kSM2OIDPrefix[] = "1.2.156.10197";
constexpr char kRSAOIDPrefix[] = "1.2.840.113549";

// The keywords are ASCII, so folding ASCII letters is the whole of "without regard to case".
WCHAR FoldAscii(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; }

// Both strings must be non-null. They are equal only when they also end together: "subjectdn"
// matches "SubjectDN", but for "SubjectDNs" the loop stops with a left at 's' and b at the
// terminator, so the result is false.
bool EqualNoCase(const WCHAR* a, const WCHAR* b) {
    for (; *a && *b; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    return *a == *b;
}

// The match is against the whole keyword, so a prefix or a longer word gives Unknown rather than
// the nearest keyword.
InfoType FindInfoType(LPCWSTR keyword) {
    for (const Keyword& k : kKeywords)
        if (EqualNoCase(keyword, k.name)) return k.type;
    return InfoType::Unknown;
}

using WideText = std::unique_ptr<WCHAR[]>;

// Copies the text together with its terminator, so the loop runs length + 1 times. On allocation
// failure, out is left null.
HRESULT NewText(const WCHAR* text, WideText& out) {
    const std::size_t length = pal_wcslen(text);
    out.reset(new (std::nothrow) WCHAR[length + 1]);
    if (!out) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i <= length; ++i) out[i] = text[i];
    return S_OK;
}

// The notAfter of a certificate without a well-defined expiry, 99991231235959Z (RFC 5280 4.1.2.5).
constexpr WCHAR kNoWellDefinedExpiry[] = W("9999-12-31 23:59:59");

// Only the fields down to the second are compared; milliseconds and the day of the week play no
// part.
bool IsNoWellDefinedExpiry(const SYSTEMTIME& utc) {
    return utc.wYear == 9999 && utc.wMonth == 12 && utc.wDay == 31 && utc.wHour == 23 && utc.wMinute == 59 &&
           utc.wSecond == 59;
}

// The size is shared by the wide and the narrow buffers, so the widening copy below can never
// overrun text.
constexpr std::size_t kTimeTextSize = 128;

// A UTC validity date as local time, "%Y-%m-%d %H:%M:%S", into text; left empty when the local
// time has no calendar time or does not format.
HRESULT ConvertToLocalTimeText(const TraceHelper& trace, const SYSTEMTIME& utc, WCHAR (&text)[kTimeTextSize]) {
    SYSTEMTIME local{};
    // A null zone converts with the time zone that is currently active.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        const HRESULT hResult = StatusFromError(GetLastError());
        TRACE_STEP(hResult, W("SystemTimeToTzSpecificLocalTime"), W("0 == bRetCode"));
        // The mapped status of the error might not count as a failure, so E_FAIL keeps the
        // conversion failing.
        return FAILED(hResult) ? hResult : E_FAIL;
    }
    TRACE_STEP(S_OK, W("SystemTimeToTzSpecificLocalTime"), W(""));

    std::tm broken{};
    // std::tm counts years from 1900 and months from 0. For example, a wYear of 1900 gives tm_year
    // 0, and a wMonth of 1 gives tm_mon 0.
    broken.tm_year = local.wYear - 1900;
    broken.tm_mon = local.wMonth - 1;
    broken.tm_mday = local.wDay;
    broken.tm_hour = local.wHour;
    broken.tm_min = local.wMinute;
    broken.tm_sec = local.wSecond;
    broken.tm_isdst = -1;  // the run time decides whether daylight saving applies
    // mktime normalises the fields and returns -1 when the time cannot be represented; the text
    // then stays empty.
    std::time_t calendar = local.wYear < 1900 ? 0 : std::mktime(&broken);

    char narrow[kTimeTextSize] = {};
    std::tm shown{};
    // The round trip through mktime and localtime_s gives the fields after normalisation and the
    // daylight-saving adjustment. If either step fails, narrow stays all zero.
    if (calendar != static_cast<std::time_t>(-1) && localtime_s(&shown, &calendar) == 0)
        std::strftime(narrow, sizeof narrow, "%Y-%m-%d %H:%M:%S", &shown);
    // strftime writes only ASCII digits and separators for this format, so each byte widens to one
    // unit. The caller zeroes text, so the copied result stays terminated.
    for (std::size_t i = 0; i < sizeof narrow && narrow[i]; ++i) text[i] = static_cast<unsigned char>(narrow[i]);
    return S_OK;
}

// The validity date's text in a new buffer. The no-expiry marker names no instant, so it is shown
// as written in every zone; converted east of UTC it would need a five-digit year.
HRESULT FormatLocalTime(const TraceHelper& trace, const SYSTEMTIME& utc, WideText& out) {
    // The buffer is zeroed, so a conversion that formats nothing still yields a terminated empty
    // string, which NewText copies as a success.
    WCHAR text[kTimeTextSize] = {};
    if (IsNoWellDefinedExpiry(utc))
        pal_wcsncpy_s(text, kTimeTextSize, kNoWellDefinedExpiry);
    else if (const HRESULT hResult = ConvertToLocalTimeText(trace, utc, text); FAILED(hResult))
        return hResult;
    const HRESULT hResult = NewText(text, out);
    TRACE_STEP(hResult, W("New buffer"), W("!lpwCertInfo"));
    return hResult;
}

// Fills text with one attribute of cert and returns the status of the step that decided it. text
// may be set even on failure, so the caller reads it only on success.
HRESULT ProduceInfo(const TraceHelper& trace, PCCERT_CONTEXT cert, InfoType type, WideText& text) {
    HRESULT hResult = S_OK;
    switch (type) {
    case InfoType::SubjectDN:
    case InfoType::IssuerDN: {
        LPWSTR name = nullptr;
        DWORD cch = 0;
        // QueryCertContextInfo allocates the name; ownership passes to text whatever the result
        // is.
        hResult = QueryCertContextInfo(cert, type == InfoType::SubjectDN ? CERT_CONTEXT_INFO_SUBJECT_DN
                                                                           : CERT_CONTEXT_INFO_ISSUER_DN,
                                       &name, &cch);
        text.reset(name);
        TRACE_STEP(hResult, W("QueryCertContextInfo (Kernel)."), W("FAILED(hResult)"));
        return hResult;
    }
    case InfoType::SubjectCN: {
        // With no buffer, the call returns the length needed, terminator included. A result of 1
        // means an empty name, which is reported as not supported rather than returned as an empty
        // string.
        DWORD cch = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        if (cch <= 1) {
            TRACE_STEP(NPQ_E_QUERY_TYPE_NOT_SUPPORTED, W("CertGetNameString(1)"), W("dwCertInfoLen <= 1"));
            return NPQ_E_QUERY_TYPE_NOT_SUPPORTED;
        }
        // The buffer is zero-filled, so it is terminated even before the second call writes to it.
        text.reset(new (std::nothrow) WCHAR[cch]());
        if (!text) {
            TRACE_STEP(E_OUTOFMEMORY, W("New buffer"), W("!lpwCertInfo"));
            return E_OUTOFMEMORY;
        }
        // The second call fills the buffer; a result of 1 or less again means no name, and the
        // buffer is dropped.
        cch = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text.get(), cch);
        if (cch <= 1) {
            text.reset();
            TRACE_STEP(NPQ_E_QUERY_TYPE_NOT_SUPPORTED, W("CertGetNameString(2)"), W("dwCertInfoLen <= 1"));
            return NPQ_E_QUERY_TYPE_NOT_SUPPORTED;
        }
        return S_OK;
    }
    case InfoType::SerialNumber:
    case InfoType::SubjectKeyID: {
        const bool serial = type == InfoType::SerialNumber;
        BYTE* bytes = nullptr;
        DWORD count = 0;
        hResult = QueryCertContextInfo(cert, serial ? CERT_CONTEXT_INFO_SERIAL_NUMBER : CERT_CONTEXT_INFO_SUBJECT_KEY_ID,
                                       &bytes, &count);
        // The raw bytes are freed on every return from this case, including after the hex text has
        // been made.
        std::unique_ptr<BYTE[]> holder(bytes);
        TRACE_STEP(hResult, serial ? W("QueryCertContextInfo (Kernel).") : W("QueryCertContextInfo (SubjectKeyID)."),
                   W("FAILED(hResult)"));
        if (FAILED(hResult)) return hResult;
        LPWSTR hex = nullptr;
        hResult = ConvertBinaryDataToString(bytes, static_cast<int>(count), serial ? 1 : 0, &hex);
        text.reset(hex);
        TRACE_STEP(hResult, W("ConvertBinaryDataToString"), W("S_OK != hResult"));
        return hResult;
    }
    case InfoType::CertType: {
        // Eight units leave room for a three-letter name and its terminator.
        text.reset(new (std::nothrow) WCHAR[8]());
        if (!text) {
            TRACE_STEP(E_OUTOFMEMORY, W("New buffer"), W("!lpwCertInfo"));
            return E_OUTOFMEMORY;
        }
        const WCHAR* name = nullptr;
        if (CheckCertSignatureAlg(cert, kSM2OIDPrefix) == S_OK)
            name = W("SM2");
        else if (CheckCertSignatureAlg(cert, kRSAOIDPrefix) == S_OK)
            name = W("RSA");
        if (!name) {
            text.reset();
            TRACE_STEP(NPQ_E_INVALID_KEY_ALGORITHM, W("Check certificate signature algorithm"), W("TRUE"));
            return NPQ_E_INVALID_KEY_ALGORITHM;
        }
        pal_wcsncpy_s(text.get(), 8, name);
        return S_OK;
    }
    case InfoType::CertTimeFrom:
    case InfoType::CertTimeOut: {
        SYSTEMTIME utc{};
        // size tells QueryCertContextInfo how much room the SYSTEMTIME offers.
        DWORD size = sizeof utc;
        hResult = QueryCertContextInfo(
            cert, type == InfoType::CertTimeFrom ? CERT_CONTEXT_INFO_NOT_BEFORE : CERT_CONTEXT_INFO_NOT_AFTER, &utc, &size);
        TRACE_STEP(hResult, W("QueryCertContextInfo"), W("FAILED(hResult)"));
        if (FAILED(hResult)) return hResult;
        return FormatLocalTime(trace, utc, text);
    }
    case InfoType::CertContent: {
        LPSTR base64 = nullptr;
        int length = 0;
        // The whole DER encoding of the certificate is encoded. Base64 output is ASCII, so
        // widening it from UTF-8 keeps the same characters.
        hResult = Base64EncodeEx(cert->pbCertEncoded, static_cast<int>(cert->cbCertEncoded), BASE64_FLAG_NOCRLF,
                                 &base64, &length);
        std::unique_ptr<char[]> holder(base64);
        TRACE_STEP(hResult, W("Base64EncodeEx"), W("FAILED(hResult)"));
        if (FAILED(hResult)) return hResult;
        LPWSTR wide = nullptr;
        int wideLength = 0;
        hResult = UTF8ToUTF16(base64, &wide, &wideLength);
        text.reset(wide);
        TRACE_STEP(hResult, W("UTF8ToUTF16"), W("FAILED(hResult)"));
        return hResult;
    }
    // Unknown leaves the switch and reaches the shared E_INVALIDARG below.
    case InfoType::Unknown:
        break;
    }
    TRACE_STEP(E_INVALIDARG, W("check parameter."), W("TRUE"));
    return E_INVALIDARG;
}

}  // namespace

// After the pointer check, every path sets *pbstrInfo to a new BSTR, or to null only when that
// allocation fails, and records the outcome as the last status.
HRESULT CCryptoAgent::GetSignCertInfo(LPCWSTR lpwInfoType, BSTR* pbstrInfo) {
    TraceHelper trace("CCryptoAgent::GetSignCertInfo");
    if (!pbstrInfo) {
        TRACE_STEP(E_POINTER, W("Check parameter(pbstrInfo)"), W("NULL == pbstrInfo"));
        m_hrLastError = E_POINTER;
        return E_POINTER;
    }
    *pbstrInfo = nullptr;
    HRESULT hResult = S_OK;
    WideText text;
    // The busy check comes before the argument checks, so a nested call made while the picker or a
    // PIN dialog is open always gets the busy status together with an empty string.
    if (RefuseWhileBusy()) {
        hResult = m_hrLastError;
    } else if (!lpwInfoType || !lpwInfoType[0]) {
        hResult = E_INVALIDARG;
        TRACE_STEP(hResult, W("Check parameter(bstrInfoType)"),
                   W("(NULL == bstrInfoType || 0 == wcslen(bstrInfoType))"));
    } else if (!m_pSignCertContext && !m_pUnregisteredSignCertContext) {
        // Either field counts as a selection here. SelectedCertificate may still yield null, so
        // the result is checked again below.
        hResult = NPQ_E_CERTIFICATE_NOT_READY;
        TRACE_STEP(hResult, W("Check certificate is ready?"),
                   W("NULL == m_pSignCertContext && NULL == m_pUnregisteredSignCertContext"));
    } else {
        WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_InfoType, lpwInfoType);
        const PCCERT_CONTEXT cert = SelectedCertificate();
        // FindInfoType receives a keyword that is non-null and non-empty, as the check above
        // guarantees.
        hResult = cert ? ProduceInfo(trace, cert, FindInfoType(lpwInfoType), text) : NPQ_E_CERTIFICATE_NOT_READY;
        if (SUCCEEDED(hResult))
            WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_InfoText,
                             static_cast<const WCHAR*>(text.get()));
    }
    // Failures give an empty string, never null. A result that cannot be allocated is reported
    // as out of memory with no string.
    *pbstrInfo = SysAllocString(SUCCEEDED(hResult) && text ? text.get() : W(""));
    // This replaces any earlier status, so a failed allocation is always reported as out of
    // memory, even when the operation itself failed.
    if (!*pbstrInfo) hResult = E_OUTOFMEMORY;
    m_hrLastError = hResult;
    return hResult;
}
