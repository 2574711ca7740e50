// The checks of the filter record other than the names: key usage, key identifier, serial
// number, signature algorithm and time.
#include <cstring>
#include <memory>

#include "resources/status_codes.h"
#include "certs/cert_filter.h"
#include "certs/cert_query.h"
#include "trace/trace.h"

// A filter key usage of 0 means no demand. Otherwise the certificate passes when it shares at
// least one bit with the filter. For example, a filter of 0xA0 passes a certificate usage of 0x20
// but fails 0x40, which gives NPQ_E_INVALID_CERT_USAGE. A failure to read the usage is returned
// unchanged.
HRESULT CheckCertKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwKeyUsage) {
    TraceHelper trace("CheckCertKeyUsage");
    if (dwKeyUsage == 0) return S_OK;

    DWORD keyUsage = 0;
    const HRESULT hr = GetCertKeyUsage(pCertContext, &keyUsage, nullptr);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("GetCertKeyUsage FAILED"), W("FAILED(hResult)"));
        return hr;
    }
    if ((keyUsage & dwKeyUsage) == 0) {
        WriteTraceRecord(TRACE_ERROR, TraceUnit::CertificateServices, CertificateServices_KeyUsageMismatch, keyUsage);
        return NPQ_E_INVALID_CERT_USAGE;
    }
    return S_OK;
}

// A null pbKeyID means no demand. A non-null pbKeyID with cbKeyID 0 passes only a certificate
// whose identifier length is also 0, because memcmp is skipped for zero lengths.
HRESULT CheckCertSubjectKeyID(PCCERT_CONTEXT pCertContext, const BYTE* pbKeyID, DWORD cbKeyID) {
    TraceHelper trace("CheckCertSubjectKeyID");
    if (!pbKeyID) return S_OK;

    BYTE* raw = nullptr;
    DWORD length = 0;
    const HRESULT hr = GetCertSubjectKeyID(pCertContext, &raw, &length);
    // Ownership of whatever the query handed back is taken before the status is tested, so the
    // buffer is released on the failure path too.
    std::unique_ptr<BYTE[]> keyId(raw);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("GetCertSubjectKeyID"), W("FAILED(hResult)"));
        return hr;
    }
    // A key identifier is an octet string, not a number: same length and same bytes.
    if (length != cbKeyID || (length && std::memcmp(keyId.get(), pbKeyID, length) != 0)) {
        WriteTraceRecord(TRACE_ERROR, TraceUnit::CertificateServices, CertificateServices_SubjectKeyIdMismatch);
        return E_FAIL;
    }
    return S_OK;
}

namespace {

// Two little-endian unsigned integers of possibly different lengths are equal when their common
// bytes are and every further byte of the longer one is zero.
bool SameSerialNumber(const BYTE* a, DWORD cbA, const BYTE* b, DWORD cbB) {
    // Example: a = 01 00 (cbA 2) and b = 01 (cbB 1). Common is 1 and those bytes match, and a[1]
    // is 0, so they are equal. a = 01 02 against the same b fails at a[1].
    const DWORD common = cbA < cbB ? cbA : cbB;
    // For a common length of 0 only the zero test remains, so an empty serial equals any serial
    // whose bytes are all zero.
    if (common && std::memcmp(a, b, common) != 0) return false;
    // With equal lengths, rest is b and total equals common, so the loop runs no times.
    const BYTE* rest = cbA > cbB ? a : b;
    const DWORD total = cbA > cbB ? cbA : cbB;
    for (DWORD i = common; i < total; ++i)
        if (rest[i] != 0) return false;
    return true;
}

}  // namespace

// A null pbSerial means no demand. The filter's bytes are compared in the record's order, least
// significant byte first, as SameSerialNumber expects.
HRESULT CheckCertSerialNumber(PCCERT_CONTEXT pCertContext, const BYTE* pbSerial, DWORD cbSerial) {
    TraceHelper trace("CheckCertSerialNumber");
    if (!pbSerial) return S_OK;

    BYTE* raw = nullptr;
    DWORD length = 0;
    HRESULT hr = S_OK;
    {
        TraceHelper query("QueryCertContextInfo");
        WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_InfoType,
                         CERT_CONTEXT_INFO_SERIAL_NUMBER);
        hr = GetCertSerialNumber(pCertContext, &raw, &length);
    }
    // As with the key identifier, the buffer is owned before the status test so that every path
    // releases it.
    std::unique_ptr<BYTE[]> serial(raw);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("QueryCertContextInfo"), W("FAILED(hResult)"));
        return hr;
    }
    if (!SameSerialNumber(serial.get(), length, pbSerial, cbSerial)) {
        WriteTraceRecord(TRACE_ERROR, TraceUnit::CertificateServices, CertificateServices_SerialNumberMismatch);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CheckCertSignatureAlg(PCCERT_CONTEXT pCertContext, LPCSTR pszOIDPrefix) {
    TraceHelper trace("CheckCertSignatureAlg");
    if (!pszOIDPrefix) return S_OK;
    // Here the context is dereferenced directly, so a null context or null info gives E_INVALIDARG
    // instead of being handed to a query helper.
    if (!pCertContext || !pCertContext->pCertInfo) return E_INVALIDARG;

    const char* oid = pCertContext->pCertInfo->SignatureAlgorithm.pszObjId;
    const std::size_t prefixLength = std::strlen(pszOIDPrefix);
    if (!oid || std::strncmp(oid, pszOIDPrefix, prefixLength) != 0) {
        WriteTraceRecord(TRACE_ERROR, TraceUnit::CertificateServices, CertificateServices_SignatureAlgMismatch);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CheckCertTimeValidity(PCCERT_CONTEXT pCertContext, const FILETIME* pftTime) {
    TraceHelper trace("CheckCertTimeValidity");
    if (!pftTime) return S_OK;
    if (!pCertContext || !pCertContext->pCertInfo) return E_INVALIDARG;

    // The date is converted only when info tracing is on; the converted value is used for nothing
    // else.
    if (TraceEnabled(TRACE_INFO)) {
        SYSTEMTIME st{};
        FileTimeToSystemTime(pftTime, &st);
        WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_ValidityTime,
                         static_cast<std::uint32_t>(st.wYear), static_cast<std::uint32_t>(st.wMonth),
                         static_cast<std::uint32_t>(st.wDay), static_cast<std::uint32_t>(st.wHour),
                         static_cast<std::uint32_t>(st.wMinute), static_cast<std::uint32_t>(st.wSecond));
    }
    // CertVerifyTimeValidity takes a non-const time pointer, so it gets a local copy and the
    // caller's value cannot change.
    FILETIME time = *pftTime;
    // A nonzero result means the time lies outside the certificate's validity period: -1 is before
    // NotBefore and 1 is after NotAfter. Both fail.
    if (CertVerifyTimeValidity(&time, pCertContext->pCertInfo) != 0) {
        WriteTraceRecord(TRACE_ERROR, TraceUnit::CertificateServices, CertificateServices_OutsideValidity);
        return E_FAIL;
    }
    return S_OK;
}
