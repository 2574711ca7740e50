#include "agent/CryptoAgent.h"

#include <memory>

#include "certs/encodings.h"
#include "agent/status_description.h"
#include "pal/crypto_library.h"
#include "pal/oleauto.h"
#include "trace/trace.h"

namespace {

bool IsNullOrEmpty(LPCWSTR s) { return s == nullptr || s[0] == 0; }

// A failure result of GetSignCertInfo is an empty string, never null.
void SetEmptyResult(BSTR* result) {
    if (!*result) *result = SysAllocString(W(""));
}

}  // namespace

CCryptoAgent::CCryptoAgent()
    : m_hrLastError(S_OK),
      m_bSM2Certificate(FALSE),
      m_pSignCertContext(nullptr),
      m_pUnregisteredSignCertContext(nullptr) {
    TraceHelper trace("CCryptoAgent::CCryptoAgent");
    pal::OpenSSLAddAllDigests();
}

CCryptoAgent::~CCryptoAgent() {
    TraceHelper trace("CCryptoAgent::~CCryptoAgent");
    // No selection can be stored before the certificate services exist, so there is nothing
    // of it to release yet.
    pal::CryptoCleanupAllExData();
    pal::ErrFreeStrings();
    pal::EvpCleanup();
}

HRESULT CCryptoAgent::SelectCertificate(LPCWSTR lpwSubjectDNFilter, LPCWSTR lpwIssuerDNFilter,
                                        LPCWSTR lpwSNFilter, LPCWSTR lpwSM2CSPNameList,
                                        VARIANT_BOOL* pbSelected) {
    TraceHelper trace("CCryptoAgent::SelectCertificate");
    HRESULT hResult = S_OK;
    if (pbSelected) *pbSelected = VARIANT_FALSE;
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SubjectDNFilter, lpwSubjectDNFilter);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_IssuerDNFilter, lpwIssuerDNFilter);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SNFilter, lpwSNFilter);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SM2CSPNameList, lpwSM2CSPNameList);

    if (!pbSelected) {
        hResult = E_POINTER;
        TRACE_STEP(hResult, W("Check parameter"), W("NULL == pbSelected"));
    } else if (!IsNullOrEmpty(lpwSNFilter)) {
        BYTE* pbSerial = nullptr;
        int cbSerial = 0;
        hResult = ConvertStringToBinaryData(lpwSNFilter, &pbSerial, &cbSerial);
        std::unique_ptr<BYTE[]> serial(pbSerial);
        TRACE_STEP(hResult, W("ConvertStringToBinaryData"), W("FAILED(hResult)"));
        if (SUCCEEDED(hResult))
            WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SerialByteCount, cbSerial);
    }
    if (SUCCEEDED(hResult)) {
        // Certificate search and the picker come with the certificate services.
        hResult = E_NOTIMPL;
        TRACE_STEP(hResult, W("FilterCertificates"), W("E_NOTIMPL"));
    }
    m_hrLastError = hResult;
    return hResult;
}

HRESULT CCryptoAgent::GetSignCertInfo(LPCWSTR lpwInfoType, BSTR* pbstrInfo) {
    TraceHelper trace("CCryptoAgent::GetSignCertInfo");
    if (!pbstrInfo) {
        TRACE_STEP(E_POINTER, W("Check parameter(pbstrInfo)"), W("NULL == pbstrInfo"));
        m_hrLastError = E_POINTER;
        return E_POINTER;
    }
    *pbstrInfo = nullptr;
    HRESULT hResult = S_OK;
    if (IsNullOrEmpty(lpwInfoType)) {
        hResult = E_INVALIDARG;
        TRACE_STEP(hResult, W("Check parameter(bstrInfoType)"),
                   W("(NULL == bstrInfoType || 0 == wcslen(bstrInfoType))"));
    } else if (!m_pSignCertContext && !m_pUnregisteredSignCertContext) {
        hResult = NPQ_E_CERTIFICATE_NOT_READY;
        TRACE_STEP(hResult, W("Check certificate is ready?"),
                   W("NULL == m_pSignCertContext && NULL == m_pUnregisteredSignCertContext"));
    } else {
        WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_InfoType, lpwInfoType);
        hResult = E_NOTIMPL;
    }
    SetEmptyResult(pbstrInfo);
    m_hrLastError = hResult;
    return hResult;
}

HRESULT CCryptoAgent::SignMsgPKCS7(LPCWSTR lpwSourceData, LPCWSTR lpwHashAlg, VARIANT_BOOL bAttach,
                                   BSTR* pbstrSignature) {
    TraceHelper trace("CCryptoAgent::SignMsgPKCS7");
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SourceData, lpwSourceData);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_HashAlgorithm, lpwHashAlg);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_AttachFlag,
                     static_cast<std::int32_t>(bAttach));
    HRESULT hResult = S_OK;
    if (!pbstrSignature) {
        hResult = E_POINTER;
        TRACE_STEP(hResult, W("Check parameter(pbstrSignature)"), W("NULL == pbstrSignature"));
    } else {
        *pbstrSignature = nullptr;
        if (IsNullOrEmpty(lpwSourceData)) {
            hResult = E_INVALIDARG;
            TRACE_STEP(hResult, W("Check parameter(bstrSourceData)"),
                       W("(NULL == bstrSourceData || 0 == wcslen(bstrSourceData))"));
        } else if (!m_pSignCertContext && !m_pUnregisteredSignCertContext) {
            hResult = NPQ_E_CERTIFICATE_NOT_READY;
            TRACE_STEP(hResult, W("Check certificate is ready?"),
                       W("NULL == m_pSignCertContext && NULL == m_pUnregisteredSignCertContext"));
        } else {
            hResult = E_NOTIMPL;
        }
    }
    m_hrLastError = hResult;
    return hResult;
}

HRESULT CCryptoAgent::GetLastErrorDesc(BSTR* pbstrDesc) {
    TraceHelper trace("CCryptoAgent::GetLastErrorDesc");
    if (!pbstrDesc) return E_POINTER;
    return DescribeStatus(m_hrLastError, pbstrDesc);
}
