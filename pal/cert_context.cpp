// Certificate contexts: creation, references, comparison, extensions and validity.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "pal/cert_object.h"
#include "pal/cert_store.h"

using pal::cert::CertObject;

// Rejects encoding types without the X509_ASN_ENCODING bit, and a null buffer with a nonzero
// length; a parse failure leaves its HRESULT as the last error and returns null.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded) {
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || (!pbCertEncoded && cbCertEncoded != 0)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    std::unique_ptr<CertObject> object;
    const HRESULT hr = pal::cert::ParseCertificate(pbCertEncoded, cbCertEncoded, &object);
    if (FAILED(hr)) {
        SetLastError(static_cast<DWORD>(hr));
        return nullptr;
    }
    // The parsed object leaves the unique_ptr so that it outlives this call; callers reach it
    // again only through the returned context.
    return object.release()->context();
}

// Hands back the same pointer with one more reference on its object; null when the context maps to
// no object.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    CertObject* object = pal::cert::FromContext(pCertContext);
    if (!object) return nullptr;
    pal::cert::AddRef(object);
    return pCertContext;
}

// Returns TRUE in every case, including a null context or one that maps to no object.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (CertObject* object = pal::cert::FromContext(pCertContext)) pal::cert::Release(object);
    return TRUE;
}

namespace {

// The significant bytes of a serial number stored least significant byte first.
DWORD SignificantLength(const CRYPT_INTEGER_BLOB& serial) {
    // Serial bytes run least significant first, so trailing zeros are high-order padding; a zero
    // byte is dropped only while the byte below it has its top bit clear. Example: {0x05, 0x00}
    // becomes 1 byte, while {0x80, 0x00} stays 2, since dropping the 0x00 would make the value
    // negative. At least one byte is kept; an empty serial gives 0.
    DWORD n = serial.cbData;
    while (n > 1 && serial.pbData[n - 1] == 0 && (serial.pbData[n - 2] & 0x80) == 0) --n;
    return n;
}

bool SameBlob(const BYTE* a, DWORD na, const BYTE* b, DWORD nb) {
    // Lengths must match; two empty blobs are equal without reading either pointer, which may then
    // be null.
    return na == nb && (na == 0 || std::memcmp(a, b, na) == 0);
}

std::uint64_t Ticks(const FILETIME& t) {
    // Joins the two FILETIME halves into one 64-bit count, so times compare as plain integers.
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Appends the DER contents of a dotted OID; false for text that is not an OID.
bool EncodeOid(const char* text, std::vector<BYTE>* out) {
    // Each arc allows at most 19 digits, which always fits in 64 bits. Empty text, a leading or
    // trailing dot, or two dots in a row all fail the digit check.
    std::vector<std::uint64_t> arcs;
    const char* p = text;
    while (true) {
        if (*p < '0' || *p > '9') return false;
        std::uint64_t v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            if (++digits > 19) return false;
            v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
        }
        arcs.push_back(v);
        if (*p == '\0') break;
        if (*p++ != '.') return false;
    }
    // The first arc must be 0, 1 or 2, and under 0 or 1 the second arc must be at most 39.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return false;
    // The first two arcs share one subidentifier, X*40+Y. Example: "1.2.840" gives 42 (0x2A), then
    // 840 = 6*128+72 gives 0x86 0x48.
    arcs[1] += arcs[0] * 40;
    for (std::size_t i = 1; i < arcs.size(); ++i) {
        // Ten base-128 groups cover 64 bits; the groups are collected low first, then written high
        // first, with 0x80 set on every group but the last.
        BYTE buf[10];
        int n = 0;
        std::uint64_t v = arcs[i];
        do {
            buf[n++] = static_cast<BYTE>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n > 0) {
            --n;
            out->push_back(static_cast<BYTE>(buf[n] | (n > 0 ? 0x80 : 0)));
        }
    }
    return true;
}

// DER tag and length: below 0x80 the length is one byte; otherwise 0x80 plus a byte count, then
// big-endian bytes. Example: 300 gives 0x82 0x01 0x2C.
void AppendHeader(BYTE tag, std::size_t length, std::vector<BYTE>* out) {
    out->push_back(tag);
    if (length < 0x80) {
        out->push_back(static_cast<BYTE>(length));
        return;
    }
    BYTE buf[8];
    int n = 0;
    for (std::size_t v = length; v != 0; v >>= 8) buf[n++] = static_cast<BYTE>(v);
    out->push_back(static_cast<BYTE>(0x80 | n));
    while (n > 0) out->push_back(buf[--n]);
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

// The encoding type is ignored. Certificates match when their serials' significant bytes and their
// issuer encodings are byte-for-byte equal, so serials {0x05} and {0x05, 0x00} compare equal.
BOOL CertCompareCertificate(DWORD dwCertEncodingType, PCERT_INFO pCertId1, PCERT_INFO pCertId2) {
    (void)dwCertEncodingType;
    if (!pCertId1 || !pCertId2) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    const DWORD n1 = SignificantLength(pCertId1->SerialNumber);
    const DWORD n2 = SignificantLength(pCertId2->SerialNumber);
    return SameBlob(pCertId1->SerialNumber.pbData, n1, pCertId2->SerialNumber.pbData, n2) &&
                   SameBlob(pCertId1->Issuer.pbData, pCertId1->Issuer.cbData, pCertId2->Issuer.pbData,
                            pCertId2->Issuer.cbData)
               ? TRUE
               : FALSE;
}

// Returns the first extension whose OID string matches exactly; entries with a null OID are
// skipped, and no match sets CRYPT_E_NOT_FOUND.
PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]) {
    if (!pszObjId || (!rgExtensions && cExtensions != 0)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    for (DWORD i = 0; i < cExtensions; ++i)
        if (rgExtensions[i].pszObjId && std::strcmp(rgExtensions[i].pszObjId, pszObjId) == 0) return &rgExtensions[i];
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

// A null time means the current system time. Returns -1 before NotBefore and 1 after NotAfter;
// both bounds themselves count as valid.
LONG CertVerifyTimeValidity(LPFILETIME pTimeToVerify, PCERT_INFO pCertInfo) {
    FILETIME now{};
    if (!pTimeToVerify) {
        GetSystemTimeAsFileTime(&now);
        pTimeToVerify = &now;
    }
    const std::uint64_t t = Ticks(*pTimeToVerify);
    if (t < Ticks(pCertInfo->NotBefore)) return -1;
    if (t > Ticks(pCertInfo->NotAfter)) return 1;
    return 0;
}

// Re-encodes the key info and lets OpenSSL read the key.
DWORD CertGetPublicKeyLength(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey) {
    (void)dwCertEncodingType;
    if (!pPublicKey || !pPublicKey->Algorithm.pszObjId ||
        (!pPublicKey->PublicKey.pbData && pPublicKey->PublicKey.cbData != 0)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return 0;
    }
    std::vector<BYTE> oid;
    if (!EncodeOid(pPublicKey->Algorithm.pszObjId, &oid)) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
        return 0;
    }
    // Rebuilds SubjectPublicKeyInfo as SEQUENCE { SEQUENCE { OID, parameters }, BIT STRING }. The
    // parameters are copied unchanged as already-encoded DER and are left out when empty.
    const CRYPT_OBJID_BLOB& params = pPublicKey->Algorithm.Parameters;
    std::vector<BYTE> algorithm;
    AppendHeader(0x06, oid.size(), &algorithm);
    algorithm.insert(algorithm.end(), oid.begin(), oid.end());
    if (params.cbData != 0 && params.pbData) algorithm.insert(algorithm.end(), params.pbData, params.pbData + params.cbData);
    std::vector<BYTE> bits;
    // The extra byte is the BIT STRING's leading unused-bits count.
    AppendHeader(0x03, pPublicKey->PublicKey.cbData + 1u, &bits);
    bits.push_back(static_cast<BYTE>(pPublicKey->PublicKey.cUnusedBits));
    if (pPublicKey->PublicKey.cbData != 0)
        bits.insert(bits.end(), pPublicKey->PublicKey.pbData, pPublicKey->PublicKey.pbData + pPublicKey->PublicKey.cbData);
    std::vector<BYTE> algSeq;
    AppendHeader(0x30, algorithm.size(), &algSeq);
    algSeq.insert(algSeq.end(), algorithm.begin(), algorithm.end());
    std::vector<BYTE> spki;
    // The outer length covers the algorithm SEQUENCE and the BIT STRING together.
    AppendHeader(0x30, algSeq.size() + bits.size(), &spki);
    spki.insert(spki.end(), algSeq.begin(), algSeq.end());
    spki.insert(spki.end(), bits.begin(), bits.end());

    const unsigned char* p = spki.data();
    // d2i_PUBKEY moves p forward; the deleter frees the key on every return path, and a key
    // OpenSSL cannot read sets NTE_BAD_KEY.
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    if (!key) {
        SetLastError(static_cast<DWORD>(NTE_BAD_KEY));
        return 0;
    }
    return static_cast<DWORD>(EVP_PKEY_get_bits(key.get()));
}
