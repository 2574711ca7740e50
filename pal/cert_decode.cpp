// CryptDecodeObjectEx for the structure types the certificate readers use.
#include <cstdlib>
#include <cstring>

#include "pal/cert_object.h"

namespace {

// Groups the accepted struct types by their output: bit strings give a CRYPT_BIT_BLOB, octet
// strings a CRYPT_DATA_BLOB, and basic constraints a CERT_BASIC_CONSTRAINTS2_INFO.
enum class Kind { kUnknown, kBits, kOctets, kBasicConstraints };

Kind KindOf(LPCSTR type) {
    const auto id = reinterpret_cast<std::uintptr_t>(type);
    // Values up to 0xFFFF are predefined integer constants rather than strings, so they are
    // compared as pointers and never passed to strcmp.
    if (id <= 0xFFFF) {
        if (type == X509_KEY_USAGE || type == X509_BITS) return Kind::kBits;
        if (type == X509_OCTET_STRING) return Kind::kOctets;
        if (type == X509_BASIC_CONSTRAINTS2) return Kind::kBasicConstraints;
        return Kind::kUnknown;
    }
    if (std::strcmp(type, szOID_KEY_USAGE) == 0) return Kind::kBits;
    if (std::strcmp(type, szOID_SUBJECT_KEY_IDENTIFIER) == 0) return Kind::kOctets;
    if (std::strcmp(type, szOID_BASIC_CONSTRAINTS2) == 0) return Kind::kBasicConstraints;
    return Kind::kUnknown;
}

// The size protocol: *target is where the structure goes (the caller's buffer or a new one), or
// null when the call only answers the size or the buffer is short.
DWORD Reserve(DWORD needed, DWORD flags, void* out, DWORD* outSize, void** target) {
    *target = nullptr;
    // With the alloc flag, out receives a pointer to zeroed memory that LocalFree releases.
    // Otherwise a large enough buffer is written in place, a short one gets ERROR_MORE_DATA with
    // the needed size, and a null out is a size query that succeeds with a null target.
    if (flags & CRYPT_DECODE_ALLOC_FLAG) {
        *target = std::calloc(1, needed);
        if (!*target) return ERROR_NOT_ENOUGH_MEMORY;
        *static_cast<void**>(out) = *target;
    } else if (out && *outSize >= needed) {
        *target = out;
    } else if (out) {
        *outSize = needed;
        return ERROR_MORE_DATA;
    }
    *outSize = needed;
    return ERROR_SUCCESS;
}

// SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER (0..MAX) OPTIONAL }.
DWORD ParseBasicConstraints(const BYTE* encoded, DWORD size, CERT_BASIC_CONSTRAINTS2_INFO* info) {
    // The whole input must be exactly one SEQUENCE, with nothing after it.
    pal::der::Element e;
    pal::der::Error error = pal::der::Error::kNone;
    if (!pal::der::ReadWhole(encoded, size, pal::der::kSequence, &e, &error))
        return pal::cert::DerErrorToLastError(error);
    pal::der::Reader reader(e);
    pal::der::Element field;
    bool present = false;
    *info = {};
    // An absent cA keeps the FALSE set just above; a present one must be one byte, and any nonzero
    // byte counts as TRUE.
    if (!reader.ReadOptional(pal::der::kBoolean, &field, &present)) return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
    if (present) {
        if (field.size != 1) return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
        info->fCA = field.contents[0] != 0;
    }
    if (!reader.ReadOptional(pal::der::kInteger, &field, &present)) return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
    // Example: five bytes 00 FF FF FF FF give 0xFFFFFFFF and are accepted; five bytes starting 01,
    // a first byte with 0x80 set, or empty contents are rejected.
    if (present) {
        // Negative or beyond 32 bits: not a path length.
        if (field.size == 0 || (field.contents[0] & 0x80) || field.size > 5 ||
            (field.size == 5 && field.contents[0] != 0))
            return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
        DWORD value = 0;
        for (std::size_t i = 0; i < field.size; ++i) value = (value << 8) | field.contents[i];
        info->fPathLenConstraint = TRUE;
        info->dwPathLenConstraint = value;
    }
    // Any element after the two optional fields makes the encoding corrupt.
    return reader.empty() ? ERROR_SUCCESS : static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
}

DWORD DecodeBasicConstraints(const BYTE* encoded, DWORD size, DWORD flags, void* out, DWORD* outSize) {
    CERT_BASIC_CONSTRAINTS2_INFO info;
    // Parsing comes before the size check, so a size query on a malformed encoding fails instead
    // of reporting a size.
    const DWORD parsed = ParseBasicConstraints(encoded, size, &info);
    if (parsed != ERROR_SUCCESS) return parsed;
    constexpr DWORD needed = sizeof(info);
    void* target = nullptr;
    // A failure, a size-only query, or a short buffer returns here; only a real target gets the
    // copy.
    if (const DWORD reserved = Reserve(needed, flags, out, outSize, &target); reserved != ERROR_SUCCESS || !target)
        return reserved;
    std::memcpy(target, &info, needed);
    return ERROR_SUCCESS;
}

// Decodes into the caller's memory; returns the last error (0 on success).
DWORD Decode(Kind kind, const BYTE* encoded, DWORD size, DWORD flags, void* out, DWORD* outSize) {
    pal::der::Element e;
    pal::der::Error error = pal::der::Error::kNone;
    // Key usage and plain bits are read as a BIT STRING; subject key identifiers and octets as an
    // OCTET STRING.
    const BYTE tag = kind == Kind::kBits ? pal::der::kBitString : pal::der::kOctetString;
    if (!pal::der::ReadWhole(encoded, size, tag, &e, &error)) return pal::cert::DerErrorToLastError(error);

    const BYTE* data = e.contents;
    DWORD count = static_cast<DWORD>(e.size);
    DWORD unused = 0;
    if (kind == Kind::kBits) {
        // The first contents byte counts the unused bits (0 to 7), and a bit string holding only
        // that byte must report 0.
        if (e.size == 0 || e.contents[0] > 7 || (e.size == 1 && e.contents[0] != 0))
            return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
        unused = e.contents[0];
        data = e.contents + 1;
        count = static_cast<DWORD>(e.size - 1);
    }
    // With NOCOPY the blob points into the caller's encoded bytes, which must outlive it;
    // otherwise the data is stored right after the blob header in the same memory. Example: 03 02
    // 05 A0 gives 5 unused bits, 1 data byte, and needs sizeof(CRYPT_BIT_BLOB)+1.
    const bool copy = (flags & CRYPT_DECODE_NOCOPY_FLAG) == 0;
    const std::size_t header = kind == Kind::kBits ? sizeof(CRYPT_BIT_BLOB) : sizeof(CRYPT_DATA_BLOB);
    const DWORD needed = static_cast<DWORD>(header + (copy ? count : 0));

    void* target = nullptr;
    if (const DWORD reserved = Reserve(needed, flags, out, outSize, &target); reserved != ERROR_SUCCESS || !target)
        return reserved;
    BYTE* bytes = const_cast<BYTE*>(data);
    if (copy) {
        bytes = static_cast<BYTE*>(target) + header;
        if (count) std::memcpy(bytes, data, count);
    }
    // An empty value gets a null data pointer rather than one just past the header.
    if (count == 0) bytes = nullptr;
    if (kind == Kind::kBits) {
        const CRYPT_BIT_BLOB blob{count, bytes, unused};
        std::memcpy(target, &blob, sizeof(blob));
    } else {
        const CRYPT_DATA_BLOB blob{count, bytes};
        std::memcpy(target, &blob, sizeof(blob));
    }
    return ERROR_SUCCESS;
}

}  // namespace

BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                         DWORD cbEncoded, DWORD dwFlags, PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo,
                         DWORD* pcbStructInfo) {
    (void)pDecodePara;
    // pDecodePara is ignored. The alloc flag needs pvStructInfo, because that is where the new
    // pointer is written.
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
    // Basic constraints have their own parser; every other known kind shares the blob decoder.
    const DWORD err = kind == Kind::kBasicConstraints
                          ? DecodeBasicConstraints(pbEncoded, cbEncoded, dwFlags, pvStructInfo, pcbStructInfo)
                          : Decode(kind, pbEncoded, cbEncoded, dwFlags, pvStructInfo, pcbStructInfo);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

// Uses std::free, matching the calloc in Reserve, and always returns null.
HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
