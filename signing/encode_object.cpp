// The platform encoder with the size protocol, and the algorithm identifier with NULL parameters.
#include <new>

#include "certs/cert_handles.h"
#include "signing/signing_internal.h"
#include "trace/trace.h"

// Calls CryptEncodeObject twice: first with no buffer to learn the size, then into an array of
// that size. A zero size still allocates one byte, so new[] always yields a usable pointer. If the
// second call fails, the array is left in *ppbEncoded for the caller to release.
HRESULT EncodeObject(LPCSTR lpszStructType, const void* pvStructInfo, BYTE** ppbEncoded, DWORD* pcbEncoded) {
    TraceHelper trace("EncodeObject");
    if (!ppbEncoded || !pcbEncoded) return E_POINTER;
    constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    DWORD size = 0;
    if (!CryptEncodeObject(kEncoding, lpszStructType, pvStructInfo, nullptr, &size)) {
        HRESULT hr = certs::LastErrorStatus();
        // A last error that does not read as a failure becomes E_FAIL, so a failed encode never
        // returns success.
        if (!FAILED(hr)) hr = E_FAIL;
        TRACE_STEP(hr, W("CryptEncodeObject - get length"), W("!bResult"));
        return hr;
    }
    *ppbEncoded = new (std::nothrow) BYTE[size ? size : 1];
    if (!*ppbEncoded) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!pbEncoded"));
        return E_OUTOFMEMORY;
    }
    if (!CryptEncodeObject(kEncoding, lpszStructType, pvStructInfo, *ppbEncoded, &size)) {
        HRESULT hr = certs::LastErrorStatus();
        if (!FAILED(hr)) hr = E_FAIL;
        TRACE_STEP(hr, W("CryptEncodeObject - get value"), W("!bResult"));
        return hr;
    }
    *pcbEncoded = size;
    return S_OK;
}

namespace signing {

// First asks for a PKCS attribute with no values, SEQUENCE { OID, SET {} }. If that fails, it
// falls back to an X509 algorithm identifier with empty parameters. In either case the last two
// bytes are then replaced with 05 00, giving an AlgorithmIdentifier with NULL parameters.
HRESULT EncodeAlgorithmWithNull(LPCSTR pszObjId, Buffer* encoded, DWORD* size) {
    TraceHelper trace("EncodeAlgorithmWithNull");
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_AlgorithmOid, pszObjId);
    CRYPT_ATTRIBUTE attribute{const_cast<LPSTR>(pszObjId), 0, nullptr};
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = EncodeObject(PKCS_ATTRIBUTE, &attribute, &bytes, &length);
    encoded->reset(bytes);
    TRACE_STEP(hr, W("EncodeObject-PKCS_ATTRIBUTE"), W("FAILED(hResult)"));
    if (FAILED(hr)) {
        // reset replaces the buffer from the first attempt with the buffer from this one.
        CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(pszObjId), {0, nullptr}};
        bytes = nullptr;
        length = 0;
        hr = EncodeObject(X509_ALGORITHM_IDENTIFIER, &algorithm, &bytes, &length);
        encoded->reset(bytes);
        TRACE_STEP(hr, W("EncodeObject"), W("FAILED(hResult)"));
        if (FAILED(hr)) return hr;
    }
    // Both encodings end in two bytes of empty parameters (31 00 or 05 00): NULL goes there.
    if (length < 4) return E_FAIL;
    (*encoded)[length - 2] = 0x05;
    (*encoded)[length - 1] = 0x00;
    *size = length;
    return S_OK;
}

// A content info with no content encodes as SEQUENCE { OID }. Offset 2 skips that SEQUENCE's tag
// and one-octet length, so encoded plus offset points at the OID element and size runs to the end
// of the buffer.
HRESULT ContentTypeOid(LPCSTR pszObjId, Buffer* encoded, DWORD* offset, DWORD* size) {
    TraceHelper trace("ContentTypeOid");
    CRYPT_CONTENT_INFO info{const_cast<LPSTR>(pszObjId), {0, nullptr}};
    BYTE* bytes = nullptr;
    DWORD length = 0;
    const HRESULT hr = EncodeObject(PKCS_CONTENT_INFO, &info, &bytes, &length);
    encoded->reset(bytes);
    TRACE_STEP(hr, W("EncodeObject"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    // SEQUENCE { OID }: an OID this short has a one-octet length.
    if (length < 4 || bytes[1] >= 0x80) return E_FAIL;
    *offset = 2;
    *size = length - 2;
    return S_OK;
}

}  // namespace signing
