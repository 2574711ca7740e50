// Key usage and subject key identifier, decoded from their extensions.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "certs/cert_handles.h"
#include "certs/cert_query.h"
#include "trace/trace.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A decoded structure of type Blob (CRYPT_BIT_BLOB, CRYPT_DATA_BLOB) in a zeroed buffer of the
// size the decoder asks for. The buffer is never smaller than the structure, so a decode that
// reports failure without an error number (and so lets the reader go on) reads as an empty value.
template <typename Blob>
struct Decoded {
    std::unique_ptr<BYTE[]> buffer;
    const Blob* Value() const { return reinterpret_cast<const Blob*>(buffer.get()); }
};

template <typename Blob>
HRESULT DecodeExtension(TraceHelper& trace, const CERT_EXTENSION* extension, LPCSTR structType,
                        Decoded<Blob>& decoded) {
    DWORD size = 0;
    if (!CryptDecodeObjectEx(kEncoding, structType, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_NOCOPY_FLAG, nullptr, nullptr, &size)) {
        const HRESULT hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CryptDecodeObjectEx"), W("!bResult"));
        if (FAILED(hr)) return hr;
    }
    const std::size_t allocated = std::max<std::size_t>(size, sizeof(Blob));
    decoded.buffer.reset(new (std::nothrow) BYTE[allocated]());
    if (!decoded.buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("Dispatch memory failed."), W("!pbDecoded"));
        return E_OUTOFMEMORY;
    }
    DWORD written = static_cast<DWORD>(allocated);
    if (!CryptDecodeObjectEx(kEncoding, structType, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_NOCOPY_FLAG, nullptr, decoded.buffer.get(), &written)) {
        const HRESULT hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CryptDecodeObjectEx"), W("!bResult"));
        if (FAILED(hr)) return hr;
        // Nothing usable was decoded: an empty value.
        std::memset(decoded.buffer.get(), 0, allocated);
    }
    return S_OK;
}

const CERT_EXTENSION* FindExtension(PCCERT_CONTEXT pCertContext, LPCSTR oid) {
    const CERT_INFO* info = pCertContext->pCertInfo;
    return CertFindExtension(oid, info->cExtension, info->rgExtension);
}

}  // namespace

HRESULT GetCertKeyUsage(PCCERT_CONTEXT pCertContext, DWORD* pdwKeyUsage, DWORD* pcbKeyUsage) {
    TraceHelper trace("GetCertKeyUsage");
    if (!pCertContext || !pCertContext->pCertInfo) return E_INVALIDARG;
    if (!pdwKeyUsage) return E_POINTER;

    const CERT_EXTENSION* extension = FindExtension(pCertContext, szOID_KEY_USAGE);
    if (!extension) {
        TRACE_STEP(NPQ_E_NO_KEY_USAGE, W("CertFindExtension"), W("!pExtension"));
        return NPQ_E_NO_KEY_USAGE;
    }
    Decoded<CRYPT_BIT_BLOB> decoded;
    const HRESULT hr = DecodeExtension(trace, extension, szOID_KEY_USAGE, decoded);
    if (FAILED(hr)) return hr;

    // Only the first byte: decipherOnly, the ninth bit, is not reported.
    const CRYPT_BIT_BLOB* bits = decoded.Value();
    *pdwKeyUsage = bits->cbData > 0 && bits->pbData ? bits->pbData[0] : 0;
    if (pcbKeyUsage) *pcbKeyUsage = sizeof(DWORD);
    return S_OK;
}

HRESULT GetCertSubjectKeyID(PCCERT_CONTEXT pCertContext, BYTE** ppbKeyID, DWORD* pcbKeyID) {
    TraceHelper trace("GetCertSubjectKeyID");
    if (!pCertContext || !pCertContext->pCertInfo) return E_INVALIDARG;

    const CERT_EXTENSION* extension = FindExtension(pCertContext, szOID_SUBJECT_KEY_IDENTIFIER);
    if (!extension) {
        TRACE_STEP(NPQ_E_NO_SUBJECT_KEY_ID, W("CertFindExtension"), W("!pExtension"));
        return NPQ_E_NO_SUBJECT_KEY_ID;
    }
    // Without a data out-parameter the caller only asks whether the extension is there.
    if (!ppbKeyID) return S_OK;
    *ppbKeyID = nullptr;

    Decoded<CRYPT_DATA_BLOB> decoded;
    const HRESULT hr = DecodeExtension(trace, extension, szOID_SUBJECT_KEY_IDENTIFIER, decoded);
    if (FAILED(hr)) return hr;

    const CRYPT_DATA_BLOB* keyId = decoded.Value();
    const DWORD length = keyId->pbData ? keyId->cbData : 0;
    std::unique_ptr<BYTE[]> copy(new (std::nothrow) BYTE[std::max<DWORD>(length, 1)]);
    if (!copy) {
        TRACE_STEP(E_OUTOFMEMORY, W("Dispatch memory failed."), W("!pbKeyID"));
        return E_OUTOFMEMORY;
    }
    if (length) std::memcpy(copy.get(), keyId->pbData, length);
    *ppbKeyID = copy.release();
    if (pcbKeyID) *pcbKeyID = length;
    return S_OK;
}
