// SignMsgPKCS7: the UTF-8 bytes of a text signed with the selected certificate as PKCS#7
// SignedData in Base64.
#include <memory>

#include "agent/CryptoAgent.h"
#include "agent/busy_scope.h"
#include "certs/encodings.h"
#include "signing/signing.h"
#include "trace/trace.h"

namespace {

// Passed as the signature algorithm for every SM2 signature.
constexpr char kSM2SignatureOID[] = "1.2.156.10197.1.301.1";

struct HashName {
    const WCHAR* name;
    ALG_ID id;
};
// Only these two names are recognised, compared whole and without ASCII case: "sha-256" matches,
// but "SHA256" gives 0.
constexpr HashName kHashNames[] = {{W("SHA-1"), CALG_SHA1}, {W("SHA-256"), CALG_SHA_256}};

// The same ASCII-only folding as for the info keywords; letters outside ASCII compare as they are.
WCHAR FoldAscii(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; }

bool EqualNoCase(const WCHAR* a, const WCHAR* b) {
    for (; *a && *b; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    return *a == *b;
}

// True when every surrogate of the text is half of a proper pair. The conversion would replace a
// lone one, and a signature over a text other than the page's is no signature of it.
bool IsWellFormed(LPCWSTR text) {
    for (; *text; ++text) {
        // A high surrogate followed by a low one is a pair, so both units are skipped. text[1] is
        // at worst the terminator, which fails the range test, so a high surrogate at the end
        // counts as lone.
        if (*text >= 0xD800 && *text <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF)
            ++text;
        else if (*text >= 0xD800 && *text <= 0xDFFF)
            return false;
    }
    return true;
}

}  // namespace

ALG_ID GetHashAlgorithmIDByName(LPCWSTR lpwHashAlg) {
    TraceHelper trace("GetHashAlgorithmIDByName");
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_HashAlgorithmName, lpwHashAlg);
    // A null name skips the table and is traced as unknown, giving 0.
    if (lpwHashAlg)
        for (const HashName& h : kHashNames)
            if (EqualNoCase(lpwHashAlg, h.name)) return h.id;
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_UnknownHashAlgorithm, lpwHashAlg);
    return 0;
}

HRESULT CCryptoAgent::SignMsgPKCS7(LPCWSTR lpwSourceData, LPCWSTR lpwHashAlg, VARIANT_BOOL bAttach,
                                   BSTR* pbstrSignature) {
    TraceHelper trace("CCryptoAgent::SignMsgPKCS7");
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SourceData, lpwSourceData);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_HashAlgorithm, lpwHashAlg);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_AttachFlag, static_cast<std::int32_t>(bAttach));
    HRESULT hResult = S_OK;
    std::unique_ptr<char[]> utf8;
    if (!pbstrSignature) {
        hResult = E_POINTER;
        TRACE_STEP(hResult, W("Check parameter(pbstrSignature)"), W("NULL == pbstrSignature"));
        m_hrLastError = hResult;
        return hResult;
    }
    *pbstrSignature = nullptr;
    // The busy check follows the pointer check, so a refused nested call still leaves
    // *pbstrSignature null and does not replace the status of the waiting call until it is
    // recorded here.
    if (RefuseWhileBusy()) return m_hrLastError;

    int cbUtf8 = 0;
    // The checks run in order: empty text, then no selection, then lone surrogates, then
    // conversion. The first failure decides the recorded status, and nothing is signed.
    if (!lpwSourceData || !lpwSourceData[0]) {
        hResult = E_INVALIDARG;
        TRACE_STEP(hResult, W("Check parameter(bstrSourceData)"),
                   W("(NULL == bstrSourceData || 0 == wcslen(bstrSourceData))"));
    } else if (!m_pSignCertContext && !m_pUnregisteredSignCertContext) {
        hResult = NPQ_E_CERTIFICATE_NOT_READY;
        TRACE_STEP(hResult, W("Check certificate is ready?"),
                   W("NULL == m_pSignCertContext && NULL == m_pUnregisteredSignCertContext"));
    } else if (!IsWellFormed(lpwSourceData)) {
        hResult = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
        TRACE_STEP(hResult, W("UTF16ToUTF8"), W("unpaired surrogate"));
    } else {
        LPSTR bytes = nullptr;
        hResult = UTF16ToUTF8(lpwSourceData, &bytes, &cbUtf8);
        utf8.reset(bytes);
        TRACE_STEP(hResult, W("UTF16ToUTF8"), W("FAILED(hResult)"));
    }
    if (FAILED(hResult)) {
        m_hrLastError = hResult;
        return hResult;
    }

    // Only VARIANT_TRUE (-1) attaches the content; any other value, including 1, gives a detached
    // signature.
    const BOOL bAttachFlag = bAttach == VARIANT_TRUE ? TRUE : FALSE;
    const auto* data = reinterpret_cast<const BYTE*>(utf8.get());
    // The provider may ask for a PIN in a window of its own, whose loop runs page script.
    BusyScope busy(*this);
    if (m_bSM2Certificate) {
        WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SM2Signature);
        // The certificate decides: SM3 whatever hash name the page gave.
        hResult = SM2SignBinaryDatabyUnregisteredCert(m_pUnregisteredSignCertContext, data, static_cast<DWORD>(cbUtf8),
                                                      bAttachFlag, kSM2SignatureOID, pbstrSignature);
        TRACE_STEP(hResult, W("SM2SignBinaryDatabyUnregisteredCert"), W("FAILED(hResult)"));
        // Any success code from the SM2 signer is reported as S_OK.
        if (SUCCEEDED(hResult)) hResult = S_OK;
    } else {
        WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_RSASignature);
        ALG_ID uSignAlgorithm = 0;
        // The hash name is checked only on the RSA branch, so a missing or unknown name fails here
        // without signing. An SM2 signature accepts any name.
        if (!lpwHashAlg || !lpwHashAlg[0]) {
            hResult = E_INVALIDARG;
            TRACE_STEP(hResult, W("Check parameter(bstrHashAlg)"), W("(NULL == bstrHashAlg || 0 == wcslen(bstrHashAlg))"));
        } else if ((uSignAlgorithm = GetHashAlgorithmIDByName(lpwHashAlg)) == 0) {
            hResult = NPQ_E_INVALID_HASH_ALGORITHM;
            TRACE_STEP(hResult, W("hash algorithm."), W("uSignAlgorithm == 0"));
        } else {
            hResult = SignBinaryData(m_pSignCertContext, data, static_cast<DWORD>(cbUtf8), uSignAlgorithm, bAttachFlag,
                                     pbstrSignature);
            // A positive answer is an error number: it becomes a status by the last-error mapping.
            if (hResult > 0) hResult = StatusFromError(static_cast<DWORD>(hResult));
            TRACE_STEP(hResult, W("SignBinaryData."), W("hResult != S_OK"));
        }
    }
    // Every status after the busy check is recorded, including negative results from
    // SignBinaryData, which pass through unchanged.
    m_hrLastError = hResult;
    return hResult;
}
