// The decoding of a DER certificate into CERT_INFO with the lean reader: no OpenSSL on this path,
// since every certificate of a store is decoded when the store opens.
#include <algorithm>

#include "pal/cert_object.h"

namespace pal::cert {
namespace {

using der::Element;
using der::Reader;

struct Failure {
    der::Error error = der::Error::kCorrupt;
};

// Fills the object's CERT_INFO from the object's own encoding. Every blob and pointer it stores
// points into o_.encoded, o_.serial, o_.extensions or o_.oidText, so none of these may be
// reallocated once parsing is over.
class Parser {
public:
    explicit Parser(CertObject& object) : o_(object) {}

    // Returns der::Error::kNone on success.
    der::Error Run() {
        const BYTE* data = o_.encoded.data();
        Element cert;
        der::Error error = der::Error::kNone;
        if (!der::ReadWhole(data, o_.encoded.size(), der::kSequence, &cert, &error)) return error;
        Reader outer(cert);
        Element tbs, signatureAlgorithm, signature;
        // Only tbs is decoded further; the outer signatureAlgorithm and signature are checked only
        // for their tags.
        if (!outer.Read(der::kSequence, &tbs) || !outer.Read(der::kSequence, &signatureAlgorithm) ||
            !outer.Read(der::kBitString, &signature))
            return outer.error();
        if (!outer.empty()) return der::Error::kCorrupt;
        if (der::Error err = Tbs(tbs); err != der::Error::kNone) return err;
        // This runs only after the last Oid call, because appending to oidText may move its
        // buffer.
        PointAtOids();
        return der::Error::kNone;
    }

private:
    der::Error Tbs(const Element& tbs) {
        Reader r(tbs);
        Element e;
        bool present = false;
        CERT_INFO& info = o_.info;

        // The version is an optional explicit [0]; when it is absent the version is CERT_V1. Only
        // a one-byte INTEGER up to CERT_V3 is accepted, so contents 02 give dwVersion 2.
        if (!r.ReadOptional(der::kContext0, &e, &present)) return r.error();
        info.dwVersion = CERT_V1;
        if (present) {
            Reader v(e);
            Element version;
            if (!v.Read(der::kInteger, &version) || !v.empty()) return Bad(v);
            if (version.size != 1 || version.contents[0] > CERT_V3) return der::Error::kCorrupt;
            info.dwVersion = version.contents[0];
        }

        Element serial;
        if (!r.Read(der::kInteger, &serial)) return r.error();
        // An empty INTEGER is refused. DER stores the serial big-endian and the blob stores it
        // least significant byte first, so 01 02 03 becomes 03 02 01; a leading 00 sign byte is
        // kept and ends up as the last byte.
        if (serial.size == 0) return der::Error::kCorrupt;
        o_.serial.assign(serial.contents, serial.contents + serial.size);
        std::reverse(o_.serial.begin(), o_.serial.end());
        info.SerialNumber = {static_cast<DWORD>(o_.serial.size()), o_.serial.data()};

        if (!r.Read(der::kSequence, &e)) return r.error();
        if (der::Error err = Algorithm(e, &info.SignatureAlgorithm); err != der::Error::kNone) return err;

        if (!r.Read(der::kSequence, &e)) return r.error();
        // Issuer and Subject hold the whole encoded SEQUENCE, tag and length included, not just
        // its contents.
        info.Issuer = Blob(e.encoded, e.encodedSize);

        if (!r.Read(der::kSequence, &e)) return r.error();
        if (der::Error err = Validity(e); err != der::Error::kNone) return err;

        if (!r.Read(der::kSequence, &e)) return r.error();
        info.Subject = Blob(e.encoded, e.encodedSize);

        if (!r.Read(der::kSequence, &e)) return r.error();
        o_.subjectPublicKeyInfo = e;
        if (der::Error err = PublicKey(e); err != der::Error::kNone) return err;

        // The two unique IDs are implicit [1] and [2] primitive BIT STRINGs, and each may be
        // absent.
        if (!r.ReadOptional(der::kContextPrimitive0 + 1, &e, &present)) return r.error();
        if (present && !BitBlob(e, &info.IssuerUniqueId)) return der::Error::kCorrupt;
        if (!r.ReadOptional(der::kContextPrimitive0 + 2, &e, &present)) return r.error();
        if (present && !BitBlob(e, &info.SubjectUniqueId)) return der::Error::kCorrupt;

        // The extensions are an explicit [3] that must wrap exactly one SEQUENCE.
        if (!r.ReadOptional(der::kContext0 + 3, &e, &present)) return r.error();
        if (present) {
            Reader x(e);
            Element list;
            if (!x.Read(der::kSequence, &list) || !x.empty()) return Bad(x);
            if (der::Error err = Extensions(list); err != der::Error::kNone) return err;
        }
        // Anything after the extensions makes the certificate corrupt.
        if (!r.empty()) return der::Error::kCorrupt;
        return der::Error::kNone;
    }

    // A read that failed without setting an error in the reader is turned into kCorrupt, so a
    // failure is never reported as kNone.
    static der::Error Bad(const Reader& r) {
        return r.error() == der::Error::kNone ? der::Error::kCorrupt : r.error();
    }

    static CRYPT_DATA_BLOB Blob(const BYTE* p, std::size_t n) {
        // The blob points into the encoding without copying it; the const_cast is needed only
        // because the CryptoAPI blob takes a non-const pointer.
        return {static_cast<DWORD>(n), const_cast<BYTE*>(p)};
    }

    // Appends the OID's text to the object's buffer. The pointers into it are set once parsing
    // is over (the buffer may move while it grows); see PointAtOids.
    bool Oid(const Element& oid) {
        if (!der::OidToText(oid, &text_)) return false;
        // The NUL that c_str provides is appended as well, so every text is ended inside the
        // buffer, which is what take relies on.
        o_.oidText.append(text_.c_str(), text_.size() + 1);
        return true;
    }

    // The texts lie in the order they were read: signature algorithm, public key algorithm,
    // then one per extension.
    void PointAtOids() {
        char* next = o_.oidText.data();
        const auto take = [&next] {
            char* text = next;
            next += std::char_traits<char>::length(text) + 1;
            return text;
        };
        // The order of these takes must match the order of the Oid calls exactly; an Oid call
        // added or moved elsewhere would shift every pointer after it.
        o_.info.SignatureAlgorithm.pszObjId = take();
        o_.info.SubjectPublicKeyInfo.Algorithm.pszObjId = take();
        for (CERT_EXTENSION& extension : o_.extensions) extension.pszObjId = take();
    }

    der::Error Algorithm(const Element& seq, CRYPT_ALGORITHM_IDENTIFIER* out) {
        Reader r(seq);
        Element oid;
        if (!r.Read(der::kOid, &oid)) return r.error();
        if (!Oid(oid)) return der::Error::kCorrupt;
        out->Parameters = {0, nullptr};
        // Parameters, when present, are any single element kept in encoded form, such as an
        // encoded NULL; without parameters the blob is zero-length with a null pointer.
        if (!r.empty()) {
            Element params;
            if (!r.Next(&params)) return r.error();
            out->Parameters = Blob(params.encoded, params.encodedSize);
        }
        // A second parameter element is refused.
        return r.empty() ? der::Error::kNone : der::Error::kCorrupt;
    }

    der::Error Validity(const Element& seq) {
        Reader r(seq);
        Element from, to;
        // Next takes each time without checking its tag, so TimeToFileTime decides which forms are
        // accepted. The 64-bit result is split into FILETIME's low and high halves.
        if (!r.Next(&from) || !r.Next(&to)) return r.error();
        if (!r.empty()) return der::Error::kCorrupt;
        std::uint64_t a = 0, b = 0;
        if (!der::TimeToFileTime(from, &a) || !der::TimeToFileTime(to, &b)) return der::Error::kCorrupt;
        o_.info.NotBefore = {static_cast<DWORD>(a), static_cast<DWORD>(a >> 32)};
        o_.info.NotAfter = {static_cast<DWORD>(b), static_cast<DWORD>(b >> 32)};
        return der::Error::kNone;
    }

    static bool BitBlob(const Element& bits, CRYPT_BIT_BLOB* out) {
        // The first content byte counts the unused bits and must be 0 to 7, and a BIT STRING made
        // of that byte alone must have 0 unused bits. For example, contents 04 B0 give cUnusedBits
        // 4, cbData 1 and pbData pointing at B0.
        if (bits.size == 0 || bits.contents[0] > 7 || (bits.size == 1 && bits.contents[0] != 0)) return false;
        out->cbData = static_cast<DWORD>(bits.size - 1);
        out->pbData = const_cast<BYTE*>(bits.contents + 1);
        out->cUnusedBits = bits.contents[0];
        return true;
    }

    der::Error PublicKey(const Element& spki) {
        Reader r(spki);
        Element algorithm, key;
        if (!r.Read(der::kSequence, &algorithm) || !r.Read(der::kBitString, &key)) return r.error();
        if (!r.empty()) return der::Error::kCorrupt;
        CERT_PUBLIC_KEY_INFO& out = o_.info.SubjectPublicKeyInfo;
        if (der::Error err = Algorithm(algorithm, &out.Algorithm); err != der::Error::kNone) return err;
        return BitBlob(key, &out.PublicKey) ? der::Error::kNone : der::Error::kCorrupt;
    }

    der::Error Extensions(const Element& list) {
        // A first pass counts the elements so that extensions is allocated only once; rgExtension
        // is set only after the loop, when the vector no longer grows.
        Reader counter(list);
        std::size_t count = 0;
        for (Element skipped; counter.Next(&skipped);) ++count;
        o_.extensions.reserve(count);
        Reader r(list);
        while (!r.empty()) {
            Element ext, oid, value;
            if (!r.Read(der::kSequence, &ext)) return r.error();
            Reader x(ext);
            if (!x.Read(der::kOid, &oid)) return Bad(x);
            bool critical = false;
            Element flag;
            bool present = false;
            if (!x.ReadOptional(der::kBoolean, &flag, &present)) return x.error();
            if (present) {
                // DER allows only 00 and FF for a BOOLEAN; anything else is refused.
                if (flag.size != 1 || (flag.contents[0] != 0 && flag.contents[0] != 0xFF)) return der::Error::kCorrupt;
                critical = flag.contents[0] != 0;
            }
            if (!x.Read(der::kOctetString, &value)) return Bad(x);
            if (!x.empty()) return der::Error::kCorrupt;
            // The OID text is appended only after the extension has passed every check, which
            // keeps the texts in oidText paired one-to-one with the pushed extensions.
            if (!Oid(oid)) return der::Error::kCorrupt;
            CERT_EXTENSION extension{};
            extension.fCritical = critical ? TRUE : FALSE;
            // Unlike Issuer, Value holds only the OCTET STRING contents, without its tag and
            // length.
            extension.Value = Blob(value.contents, value.size);
            o_.extensions.push_back(extension);
        }
        o_.info.cExtension = static_cast<DWORD>(o_.extensions.size());
        // An empty extension list gives a null rgExtension.
        o_.info.rgExtension = o_.extensions.empty() ? nullptr : o_.extensions.data();
        return der::Error::kNone;
    }

    CertObject& o_;
    std::string text_;  // one OID's text, reused
};

}  // namespace

DWORD DerErrorToLastError(der::Error error) {
    // kEnd and kBadTag have their own ASN.1 codes; every other reader error, kNone included,
    // becomes CRYPT_E_ASN1_CORRUPT.
    switch (error) {
        case der::Error::kEnd: return static_cast<DWORD>(CRYPT_E_ASN1_EOD);
        case der::Error::kBadTag: return static_cast<DWORD>(CRYPT_E_ASN1_BADTAG);
        default: return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
    }
}

HRESULT ParseCertificate(const BYTE* data, DWORD size, std::unique_ptr<CertObject>* out) {
    // The caller's bytes are copied, so the object owns an encoding that does not depend on data
    // staying alive.
    return ParseCertificate(std::vector<BYTE>(data, data + size), out);
}

HRESULT ParseCertificate(std::vector<BYTE> encoded, std::unique_ptr<CertObject>* out) {
    auto object = std::make_unique<CertObject>();
    object->encoded = std::move(encoded);
    object->oidText.reserve(96);  // the usual four OIDs, so the buffer is allocated once
    const der::Error error = Parser(*object).Run();
    // On failure the partly filled object is destroyed through unique_ptr and *out is left
    // unchanged.
    if (error != der::Error::kNone) return static_cast<HRESULT>(DerErrorToLastError(error));
    // The context is filled only after parsing succeeds. magic and owner let FromContext map the
    // handed-out pointer back to this object, and hCertStore stays null until a store takes the
    // object.
    CERT_CONTEXT& context = object->block.context;
    context.dwCertEncodingType = X509_ASN_ENCODING;
    context.pbCertEncoded = object->encoded.data();
    context.cbCertEncoded = static_cast<DWORD>(object->encoded.size());
    context.pCertInfo = &object->info;
    context.hCertStore = nullptr;
    object->block.magic = kContextMagic;
    object->block.owner = object.get();
    *out = std::move(object);
    return S_OK;
}

}  // namespace pal::cert
