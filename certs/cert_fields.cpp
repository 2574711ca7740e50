// Serial number and validity dates, copied from the decoded certificate record.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "certs/cert_query.h"
#include "trace/trace.h"

// Copies the serial bytes, in the order the certificate record holds them, into a new[] array that
// the caller then owns and releases with delete[].
HRESULT GetCertSerialNumber(PCCERT_CONTEXT pCertContext, BYTE** ppbSerial, DWORD* pcbSerial) {
    TraceHelper trace("GetCertSerialNumber");
    if (!pCertContext || !pCertContext->pCertInfo) return E_INVALIDARG;
    if (!ppbSerial) return E_POINTER;
    *ppbSerial = nullptr;

    const CRYPT_INTEGER_BLOB& serial = pCertContext->pCertInfo->SerialNumber;
    // A null data pointer counts as an empty serial, whatever cbData says.
    const DWORD length = serial.pbData ? serial.cbData : 0;
    // At least one byte is allocated, so an empty serial still gets a non-null buffer while
    // *pcbSerial reports 0.
    std::unique_ptr<BYTE[]> copy(new (std::nothrow) BYTE[std::max<DWORD>(length, 1)]);
    if (!copy) {
        TRACE_STEP(E_OUTOFMEMORY, W("Dispatch memory failed."), W("!pbSerial"));
        return E_OUTOFMEMORY;
    }
    if (length) std::memcpy(copy.get(), serial.pbData, length);
    *ppbSerial = copy.release();
    if (pcbSerial) *pcbSerial = length;
    return S_OK;
}

namespace {

// The time stays UTC; local time is the caller's business.
HRESULT ReadDate(PCCERT_CONTEXT pCertContext, FILETIME CERT_INFO::*field, SYSTEMTIME* pstDate, DWORD* pcbDate) {
    if (!pCertContext || !pCertContext->pCertInfo) return E_INVALIDARG;
    if (!pstDate) return E_POINTER;
    *pstDate = SYSTEMTIME{};
    FileTimeToSystemTime(&(pCertContext->pCertInfo->*field), pstDate);
    if (pcbDate) *pcbDate = sizeof(SYSTEMTIME);
    return S_OK;
}

}  // namespace

HRESULT GetCertToDate(PCCERT_CONTEXT pCertContext, SYSTEMTIME* pstNotAfter, DWORD* pcbDate) {
    TraceHelper trace("GetCertToDate");
    return ReadDate(pCertContext, &CERT_INFO::NotAfter, pstNotAfter, pcbDate);
}

HRESULT GetCertFromDate(PCCERT_CONTEXT pCertContext, SYSTEMTIME* pstNotBefore, DWORD* pcbDate) {
    TraceHelper trace("GetCertFromDate");
    return ReadDate(pCertContext, &CERT_INFO::NotBefore, pstNotBefore, pcbDate);
}
