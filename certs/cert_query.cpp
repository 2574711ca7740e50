// The dispatcher of the attribute readers by info type.
#include "resources/status_codes.h"
#include "certs/cert_query.h"
#include "trace/trace.h"

// Dispatches on the info type only. pvData is cast to the chosen reader's out-parameter without a
// check here, and a null data or certificate pointer is left to each reader to refuse. pcbData is
// refused up front because every case reports a size through it, and for the text types that size
// counts characters, not bytes.
HRESULT QueryCertContextInfo(PCCERT_CONTEXT pCertContext, DWORD dwInfoType, void* pvData, DWORD* pcbData) {
    TraceHelper trace("QueryCertContextInfo");
    // The type is recorded before any check, so a call refused for a null size pointer still
    // leaves its type in the trace.
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_InfoType, dwInfoType);
    if (!pcbData) return E_POINTER;

    switch (dwInfoType) {
    case CERT_CONTEXT_INFO_SUBJECT_DN:
        return GetCertSubject(pCertContext, static_cast<LPWSTR*>(pvData), pcbData, CERT_X500_NAME_STR);
    case CERT_CONTEXT_INFO_SUBJECT_NAME:
        return GetCertSubject(pCertContext, static_cast<LPWSTR*>(pvData), pcbData, CERT_SIMPLE_NAME_STR);
    case CERT_CONTEXT_INFO_ISSUER_DN:
        return GetCertIssuer(pCertContext, static_cast<LPWSTR*>(pvData), pcbData);
    case CERT_CONTEXT_INFO_SERIAL_NUMBER:
        return GetCertSerialNumber(pCertContext, static_cast<BYTE**>(pvData), pcbData);
    case CERT_CONTEXT_INFO_PROVIDER_NAME:
        return GetCertProviderName(pCertContext, static_cast<LPWSTR*>(pvData), pcbData);
    case CERT_CONTEXT_INFO_NOT_AFTER:
        return GetCertToDate(pCertContext, static_cast<SYSTEMTIME*>(pvData), pcbData);
    case CERT_CONTEXT_INFO_NOT_BEFORE:
        return GetCertFromDate(pCertContext, static_cast<SYSTEMTIME*>(pvData), pcbData);
    case CERT_CONTEXT_INFO_SUBJECT_KEY_ID:
        return GetCertSubjectKeyID(pCertContext, static_cast<BYTE**>(pvData), pcbData);
    case CERT_CONTEXT_INFO_KEY_USAGE:
        return GetCertKeyUsage(pCertContext, static_cast<DWORD*>(pvData), pcbData);
    case CERT_CONTEXT_INFO_CONTAINER_NAME:
        return GetCertContainerName(pCertContext, static_cast<LPWSTR*>(pvData), pcbData);
    case CERT_CONTEXT_INFO_SUBJECT_CN:
        return GetCertCN(pCertContext, static_cast<LPWSTR*>(pvData), pcbData);
    // An unknown type returns before any reader runs, so neither out-parameter is touched.
    default:
        return NPQ_E_QUERY_TYPE_NOT_SUPPORTED;
    }
}
