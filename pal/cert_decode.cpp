// CryptDecodeObjectEx for the structure types the certificate readers use.
#include <cstdlib>
#include <cstring>

#include "pal/cert_object.h"

namespace {

enum class Kind { kUnknown, kBits, kOctets };

Kind KindOf(LPCSTR type) {
    const auto id = reinterpret_cast<std::uintptr_t>(type);
    if (id <= 0xFFFF) {
        if (type == X509_KEY_USAGE || type == X509_BITS) return Kind::kBits;
        if (type == X509_OCTET_STRING) return Kind::kOctets;
        return Kind::kUnknown;
    }
    if (std::strcmp(type, szOID_KEY_USAGE) == 0) return Kind::kBits;
    if (std::strcmp(type, szOID_SUBJECT_KEY_IDENTIFIER) == 0) return Kind::kOctets;
    return Kind::kUnknown;
}

// Decodes into the caller's memory; returns the last error (0 on success).
DWORD Decode(Kind kind, const BYTE* encoded, DWORD size, DWORD flags, void* out, DWORD* outSize) {
    pal::der::Element e;
    pal::der::Error error = pal::der::Error::kNone;
    const BYTE tag = kind == Kind::kBits ? pal::der::kBitString : pal::der::kOctetString;
    if (!pal::der::ReadWhole(encoded, size, tag, &e, &error)) return pal::cert::DerErrorToLastError(error);

    const BYTE* data = e.contents;
    DWORD count = static_cast<DWORD>(e.size);
    DWORD unused = 0;
    if (kind == Kind::kBits) {
        if (e.size == 0 || e.contents[0] > 7 || (e.size == 1 && e.contents[0] != 0))
            return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
        unused = e.contents[0];
        data = e.contents + 1;
        count = static_cast<DWORD>(e.size - 1);
    }
    const bool copy = (flags & CRYPT_DECODE_NOCOPY_FLAG) == 0;
    const std::size_t header = kind == Kind::kBits ? sizeof(CRYPT_BIT_BLOB) : sizeof(CRYPT_DATA_BLOB);
    const DWORD needed = static_cast<DWORD>(header + (copy ? count : 0));

    void* target = out;
    if (flags & CRYPT_DECODE_ALLOC_FLAG) {
        target = std::calloc(1, needed);
        if (!target) return ERROR_NOT_ENOUGH_MEMORY;
        *static_cast<void**>(out) = target;
    } else if (!out) {
        *outSize = needed;
        return ERROR_SUCCESS;
    } else if (*outSize < needed) {
        *outSize = needed;
        return ERROR_MORE_DATA;
    }
    BYTE* bytes = const_cast<BYTE*>(data);
    if (copy) {
        bytes = static_cast<BYTE*>(target) + header;
        if (count) std::memcpy(bytes, data, count);
    }
    if (count == 0) bytes = nullptr;
    if (kind == Kind::kBits) {
        const CRYPT_BIT_BLOB blob{count, bytes, unused};
        std::memcpy(target, &blob, sizeof(blob));
    } else {
        const CRYPT_DATA_BLOB blob{count, bytes};
        std::memcpy(target, &blob, sizeof(blob));
    }
    *outSize = needed;
    return ERROR_SUCCESS;
}

}  // namespace

BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                         DWORD cbEncoded, DWORD dwFlags, PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo,
                         DWORD* pcbStructInfo) {
    (void)pDecodePara;
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || !lpszStructType || !pcbStructInfo ||
        (!pbEncoded && cbEncoded != 0) || ((dwFlags & CRYPT_DECODE_ALLOC_FLAG) && !pvStructInfo)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    const Kind kind = KindOf(lpszStructType);
    if (kind == Kind::kUnknown) {
        // No decoder is registered for that type, as Windows reports it.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const DWORD err = Decode(kind, pbEncoded, cbEncoded, dwFlags, pvStructInfo, pcbStructInfo);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
