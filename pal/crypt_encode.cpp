// CryptEncodeObject for the PKCS #7 pieces. Each structure is written by one function that either
// counts (null output) or writes, so the size query and the encoding share one description.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pal/wincrypt_encode.h"

namespace {

// Counts when out is null, otherwise writes; the caller sizes the buffer with a counting pass.
class Sink {
public:
    explicit Sink(BYTE* out) : out_(out) {}
    // The data is copied only when writing, but the size advances either way. A counting pass that
    // makes the same calls therefore yields the exact size that the writing pass fills.
    void Put(const BYTE* p, std::size_t n) {
        if (out_ && n) std::memcpy(out_ + size_, p, n);
        size_ += n;
    }
    void Byte(BYTE b) { Put(&b, 1); }
    // Only valid on a counting sink: on a writer it would leave unwritten bytes in the output.
    void Skip(std::size_t n) { size_ += n; }  // counting only
    std::size_t Size() const { return size_; }
    bool Counting() const { return out_ == nullptr; }

private:
    BYTE* out_;
    std::size_t size_ = 0;
};

// DER length: the short form below 0x80, otherwise 0x80 | count followed by the minimal big-endian
// bytes. Example: length 300 = 0x012C gives tag, 0x82, 0x01, 0x2C. The buffer holds the tag, the
// count byte and up to sizeof(size_t) length bytes.
void PutHeader(Sink& s, BYTE tag, std::size_t length) {
    BYTE header[1 + 1 + sizeof(std::size_t)];
    std::size_t n = 0;
    header[n++] = tag;
    if (length < 0x80) {
        header[n++] = static_cast<BYTE>(length);
    } else {
        int octets = 0;
        for (std::size_t v = length; v; v >>= 8) ++octets;
        header[n++] = static_cast<BYTE>(0x80 | octets);
        for (int i = octets - 1; i >= 0; --i) header[n++] = static_cast<BYTE>(length >> (8 * i));
    }
    s.Put(header, n);
}

// Writes tag, length and the contents that body puts; body runs once to count, once to write.
template <typename Body>
void PutElement(Sink& s, BYTE tag, Body&& body) {
    // The contents must be counted before the header can give their length. The body therefore has
    // to produce identical output on every run.
    Sink counter(nullptr);
    body(counter);
    PutHeader(s, tag, counter.Size());
    // The outer pass only counts, so the contents need not be produced a second time.
    if (s.Counting())
        s.Skip(counter.Size());
    else
        body(s);
}

// Reads one arc of digits at *p; false when there is none or it overflows 64 bits.
bool ReadArc(const char*& p, std::uint64_t* arc) {
    if (*p < '0' || *p > '9') return false;
    std::uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Stops before v * 10 + digit could wrap past 64 bits.
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
    }
    *arc = v;
    return true;
}

// Groups of 7 bits, most significant first, with 0x80 set on every byte but the last. The groups
// are gathered low first and emitted in reverse. Example: 840 = 6 * 128 + 72 gives 0x86 0x48. Ten
// bytes cover 64 bits.
void PutBase128(std::uint64_t v, std::string* out) {
    BYTE tmp[10];
    int n = 0;
    do {
        tmp[n++] = static_cast<BYTE>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1) out->push_back(static_cast<char>(tmp[--n] | 0x80));
    out->push_back(static_cast<char>(tmp[0]));
}

// Dotted decimal to OID contents; false for anything but two or more arcs of digits with a valid
// first pair. Written arc by arc as it is read: an encoding runs this for each OID at every level
// of nesting, so it allocates nothing for the short OIDs that PKCS #7 uses.
bool OidContents(LPCSTR text, std::string* out) {
    if (!text) return false;
    const char* p = text;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    if (!ReadArc(p, &first) || *p++ != '.' || !ReadArc(p, &second)) return false;
    // The first arc must be 0 to 2, and the second at most 39 unless the first is 2. They are
    // joined as first * 40 + second, and the last test keeps 2 * 40 + second from wrapping.
    // Example: "1.2.840" gives 42, then 840, so contents 0x2A 0x86 0x48.
    if (first > 2 || (first < 2 && second > 39) || second > UINT64_MAX - 80) return false;
    out->clear();
    PutBase128(first * 40 + second, out);
    while (*p) {
        std::uint64_t arc = 0;
        // Every further arc needs a dot and digits, so a trailing or doubled dot fails.
        if (*p++ != '.' || !ReadArc(p, &arc)) return false;
        PutBase128(arc, out);
    }
    return true;
}

// Shared by every writer of one encoding; any step may set the code, and CryptEncodeObject reads
// it after the counting pass.
struct EncodeError {
    DWORD code = ERROR_SUCCESS;
};

// A bad OID writes nothing and records CRYPT_E_BAD_ENCODE. The enclosing element goes on counting,
// but the error stops the encoding before the writing pass.
void PutOid(Sink& s, LPCSTR text, EncodeError& err) {
    std::string contents;
    if (!OidContents(text, &contents)) {
        err.code = static_cast<DWORD>(CRYPT_E_BAD_ENCODE);
        return;
    }
    PutHeader(s, 0x06, contents.size());
    s.Put(reinterpret_cast<const BYTE*>(contents.data()), contents.size());
}

void PutAlgorithm(Sink& s, const CRYPT_ALGORITHM_IDENTIFIER& alg, EncodeError& err) {
    PutElement(s, 0x30, [&](Sink& inner) {
        PutOid(inner, alg.pszObjId, err);
        // Parameters are copied as already-encoded bytes; empty ones become DER NULL.
        if (alg.Parameters.cbData)
            inner.Put(alg.Parameters.pbData, alg.Parameters.cbData);
        else
            inner.Put(reinterpret_cast<const BYTE*>("\x05\x00"), 2);
    });
}

// Compares the first differing byte; when one blob is a prefix of the other, the shorter one sorts
// first.
bool BlobLess(const CRYPT_ATTR_BLOB* a, const CRYPT_ATTR_BLOB* b) {
    const int c = std::memcmp(a->pbData, b->pbData, std::min(a->cbData, b->cbData));
    return c != 0 ? c < 0 : a->cbData < b->cbData;
}

void PutAttribute(Sink& s, const CRYPT_ATTRIBUTE& attr, EncodeError& err) {
    // A null value array with a non-zero count is refused; a count of zero gives an empty SET.
    if (attr.cValue && !attr.rgValue) {
        err.code = static_cast<DWORD>(E_INVALIDARG);
        return;
    }
    // SET OF in DER order: by the encodings' bytes.
    std::vector<const CRYPT_ATTR_BLOB*> values;
    for (DWORD i = 0; i < attr.cValue; ++i) values.push_back(&attr.rgValue[i]);
    // Only the copied pointers are sorted, so the caller's array keeps its order.
    std::sort(values.begin(), values.end(), BlobLess);
    PutElement(s, 0x30, [&](Sink& inner) {
        PutOid(inner, attr.pszObjId, err);
        PutElement(inner, 0x31, [&](Sink& set) {
            for (const auto* v : values) set.Put(v->pbData, v->cbData);
        });
    });
}

void PutAttributes(Sink& s, BYTE tag, const CRYPT_ATTRIBUTES& attrs, EncodeError& err) {
    // An empty attribute list is left out entirely, header included. The tag is 0xA0 or 0xA1, as
    // PutSignerInfo passes it.
    if (attrs.cAttr == 0) return;
    if (!attrs.rgAttr) {
        err.code = static_cast<DWORD>(E_INVALIDARG);
        return;
    }
    PutElement(s, tag, [&](Sink& set) {
        for (DWORD i = 0; i < attrs.cAttr; ++i) PutAttribute(set, attrs.rgAttr[i], err);
    });
}

// Fields in order: version, issuer and serial, digest algorithm, [0] authenticated attributes,
// signature algorithm, signature OCTET STRING, [1] unauthenticated attributes.
void PutSignerInfo(Sink& s, const CMSG_SIGNER_INFO& info, EncodeError& err) {
    PutElement(s, 0x30, [&](Sink& si) {
        PutElement(si, 0x02, [&](Sink& v) {
            // A small non-negative INTEGER, minimal.
            BYTE bytes[5];
            int n = 0;
            // The bytes are gathered low first and written high first. A leading 0 is added when
            // the top bit would make the value negative. Examples: 1 gives 02 01 01, and 128 gives
            // 02 02 00 80.
            DWORD version = info.dwVersion;
            do {
                bytes[n++] = static_cast<BYTE>(version);
                version >>= 8;
            } while (version);
            if (bytes[n - 1] & 0x80) bytes[n++] = 0;
            while (n) v.Byte(bytes[--n]);
        });
        PutElement(si, 0x30, [&](Sink& ias) {
            // Issuer is an already-encoded Name, copied verbatim.
            ias.Put(info.Issuer.pbData, info.Issuer.cbData);
            PutElement(ias, 0x02, [&](Sink& serial) {
                // CryptoAPI keeps serial numbers least significant byte first, so the bytes are
                // written in reverse to get the big-endian INTEGER.
                for (DWORD i = info.SerialNumber.cbData; i > 0; --i) serial.Byte(info.SerialNumber.pbData[i - 1]);
            });
        });
        PutAlgorithm(si, info.HashAlgorithm, err);
        PutAttributes(si, 0xA0, info.AuthAttrs, err);
        PutAlgorithm(si, info.HashEncryptionAlgorithm, err);
        PutElement(si, 0x04, [&](Sink& sig) { sig.Put(info.EncryptedHash.pbData, info.EncryptedHash.cbData); });
        PutAttributes(si, 0xA1, info.UnauthAttrs, err);
    });
}

enum class Kind { kUnknown, kAttribute, kAlgorithm, kOctets, kContentInfo, kSignerInfo };

// Compares the pointer values themselves, not strings. Only the predefined constants match, and
// any text naming the same structure is unknown.
Kind KindOf(LPCSTR type) {
    if (type == PKCS_ATTRIBUTE) return Kind::kAttribute;
    if (type == X509_ALGORITHM_IDENTIFIER) return Kind::kAlgorithm;
    if (type == X509_OCTET_STRING) return Kind::kOctets;
    if (type == PKCS_CONTENT_INFO) return Kind::kContentInfo;
    if (type == PKCS7_SIGNER_INFO) return Kind::kSignerInfo;
    return Kind::kUnknown;
}

// Null data is acceptable only for an empty blob.
bool BlobValid(const CRYPT_DATA_BLOB& b) { return b.pbData || b.cbData == 0; }

// Null pointers where the structure promises bytes are refused before anything is written.
bool StructValid(Kind kind, const void* info) {
    switch (kind) {
    case Kind::kAttribute:
        return true;
    case Kind::kAlgorithm:
        return BlobValid(static_cast<const CRYPT_ALGORITHM_IDENTIFIER*>(info)->Parameters);
    case Kind::kOctets:
        return BlobValid(*static_cast<const CRYPT_DATA_BLOB*>(info));
    case Kind::kContentInfo:
        return BlobValid(static_cast<const CRYPT_CONTENT_INFO*>(info)->Content);
    case Kind::kSignerInfo: {
        const auto* si = static_cast<const CMSG_SIGNER_INFO*>(info);
        return BlobValid(si->Issuer) && BlobValid(si->SerialNumber) && BlobValid(si->EncryptedHash) &&
               BlobValid(si->HashAlgorithm.Parameters) && BlobValid(si->HashEncryptionAlgorithm.Parameters);
    }
    case Kind::kUnknown:
        break;
    }
    return false;
}

void Put(Sink& s, Kind kind, const void* info, EncodeError& err) {
    switch (kind) {
    case Kind::kAttribute:
        PutAttribute(s, *static_cast<const CRYPT_ATTRIBUTE*>(info), err);
        break;
    case Kind::kAlgorithm:
        PutAlgorithm(s, *static_cast<const CRYPT_ALGORITHM_IDENTIFIER*>(info), err);
        break;
    case Kind::kOctets: {
        const auto& blob = *static_cast<const CRYPT_DATA_BLOB*>(info);
        PutHeader(s, 0x04, blob.cbData);
        s.Put(blob.pbData, blob.cbData);
        break;
    }
    case Kind::kContentInfo: {
        const auto& ci = *static_cast<const CRYPT_CONTENT_INFO*>(info);
        PutElement(s, 0x30, [&](Sink& inner) {
            PutOid(inner, ci.pszObjId, err);
            // Without content, the [0] wrapper is left out. Otherwise the content bytes are taken
            // as already encoded and wrapped as given.
            if (ci.Content.cbData) {
                PutHeader(inner, 0xA0, ci.Content.cbData);
                inner.Put(ci.Content.pbData, ci.Content.cbData);
            }
        });
        break;
    }
    case Kind::kSignerInfo:
        PutSignerInfo(s, *static_cast<const CMSG_SIGNER_INFO*>(info), err);
        break;
    case Kind::kUnknown:
        break;
    }
}

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

}  // namespace

// Two passes over the same input: a counting pass for the size and the error, then a write into
// the caller's buffer. On success *pcbEncoded is the exact encoded size.
BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, BYTE* pbEncoded,
                       DWORD* pcbEncoded) {
    if ((dwCertEncodingType & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0 || !lpszStructType || !pvStructInfo ||
        !pcbEncoded)
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    const Kind kind = KindOf(lpszStructType);
    // ERROR_FILE_NOT_FOUND for any structure type outside the five handled here.
    if (kind == Kind::kUnknown) return Fail(ERROR_FILE_NOT_FOUND);
    if (!StructValid(kind, pvStructInfo)) return Fail(static_cast<DWORD>(E_INVALIDARG));

    EncodeError err;
    Sink counter(nullptr);
    Put(counter, kind, pvStructInfo, err);
    if (err.code != ERROR_SUCCESS) return Fail(err.code);
    // The size must fit the DWORD that reports it.
    if (counter.Size() > 0xFFFFFFFFu) return Fail(static_cast<DWORD>(CRYPT_E_ASN1_LARGE));
    const auto size = static_cast<DWORD>(counter.Size());
    if (!pbEncoded) {
        *pcbEncoded = size;
        return TRUE;
    }
    // Example: 40 bytes are needed but 32 are offered. *pcbEncoded becomes 40, the error is
    // ERROR_MORE_DATA, and nothing is written.
    if (*pcbEncoded < size) {
        *pcbEncoded = size;
        return Fail(ERROR_MORE_DATA);
    }
    Sink writer(pbEncoded);
    // err is not checked again: the counting pass on the same input left it clear.
    Put(writer, kind, pvStructInfo, err);
    *pcbEncoded = size;
    return TRUE;
}
