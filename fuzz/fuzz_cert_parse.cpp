// The lean certificate reader against OpenSSL's d2i_X509: on input both accept, every CERT_INFO
// field must say what OpenSSL reads; on input the lean reader refuses, the status is one of the
// ASN.1 codes.
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "pal/wincrypt_cert.h"

namespace {

// Frees the OpenSSL certificate on every return path.
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

// Gives the dotted numeric form. OBJ_obj2txt returns the full length even when it is truncated, so
// empty text means failure or more than 255 characters, and callers then skip the comparison.
std::string OidText(const ASN1_OBJECT* obj) {
    char buf[256];
    const int n = OBJ_obj2txt(buf, sizeof(buf), obj, 1);
    return n > 0 && n < static_cast<int>(sizeof(buf)) ? std::string(buf) : std::string();
}

// A negative OpenSSL length never matches, and a zero length matches an empty blob without reading
// pbData.
bool SameBytes(const CRYPT_DATA_BLOB& blob, const unsigned char* p, int n) {
    return n >= 0 && blob.cbData == static_cast<DWORD>(n) && (n == 0 || std::memcmp(blob.pbData, p, n) == 0);
}

// Re-encodes OpenSSL's object to DER and compares it with the blob; an encode failure (n <= 0)
// counts as a mismatch.
template <typename T, typename Encode>
bool SameEncoding(const CRYPT_DATA_BLOB& blob, const T* object, Encode encode) {
    unsigned char* der = nullptr;
    const int n = encode(object, &der);
    const bool same = n > 0 && SameBytes(blob, der, n);
    OPENSSL_free(der);
    return same;
}

// FILETIME counts 100 ns ticks from 1601, and 11644473600 is the number of seconds from 1601 to
// 1970. For example, 1970-01-01 00:00:00 gives 11644473600 seconds, or 116444736000000000 ticks.
// Times before 1601 give negative seconds and never match.
bool SameTime(const FILETIME& ft, const ASN1_TIME* t) {
    std::tm tm{};
    if (ASN1_TIME_to_tm(t, &tm) != 1) return true;  // OpenSSL cannot say; nothing to compare
    const std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    const std::int64_t seconds = static_cast<std::int64_t>(timegm(&tm)) + 11644473600ll;
    return seconds >= 0 && ticks == static_cast<std::uint64_t>(seconds) * 10000000ull;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    const std::vector<BYTE> bytes(input, input + size);
    SetLastError(0);
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.empty() ? nullptr : bytes.data(),
                                                      static_cast<DWORD>(size));
    // A refusal must leave one of the three ASN.1 statuses as the last error.
    if (!ctx) {
        const DWORD e = GetLastError();
        Check(e == static_cast<DWORD>(CRYPT_E_ASN1_EOD) || e == static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT) ||
              e == static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return 0;
    }
    // An accepted context keeps an exact copy of the input.
    Check(ctx->cbCertEncoded == size && std::memcmp(ctx->pbCertEncoded, input, size) == 0);
    const unsigned char* p = input;
    std::unique_ptr<X509, X509Deleter> x(d2i_X509(nullptr, &p, static_cast<long>(size)));
    // The fields are compared only when OpenSSL also accepts the input and consumes every byte.
    if (x && p == input + size) {
        const CERT_INFO& info = *ctx->pCertInfo;
        // Both versions are zero-based, so a v3 certificate reads 2 on each side.
        Check(info.dwVersion == static_cast<DWORD>(X509_get_version(x.get())));

        unsigned char* serialDer = nullptr;
        const int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(x.get()), &serialDer);
        // CERT_INFO keeps the INTEGER contents least significant byte first, so the DER contents
        // are reversed: 02 02 01 00 must give 00 01. Only the short length form is checked, which
        // means contents under 128 bytes.
        if (n > 2 && serialDer[1] < 0x80) {  // short form: contents follow the two header bytes
            std::vector<BYTE> contents(serialDer + 2, serialDer + n);
            std::reverse(contents.begin(), contents.end());
            Check(info.SerialNumber.cbData == contents.size() &&
                  std::memcmp(info.SerialNumber.pbData, contents.data(), contents.size()) == 0);
        }
        OPENSSL_free(serialDer);

        Check(SameEncoding(info.Issuer, X509_get_issuer_name(x.get()),
                           [](const X509_NAME* name, unsigned char** out) { return i2d_X509_NAME(name, out); }));
        Check(SameEncoding(info.Subject, X509_get_subject_name(x.get()),
                           [](const X509_NAME* name, unsigned char** out) { return i2d_X509_NAME(name, out); }));
        Check(SameTime(info.NotBefore, X509_get0_notBefore(x.get())));
        Check(SameTime(info.NotAfter, X509_get0_notAfter(x.get())));

        const ASN1_OBJECT* sigOid = nullptr;
        // This is the algorithm inside the TBSCertificate, not the outer signature algorithm.
        X509_ALGOR_get0(&sigOid, nullptr, nullptr, X509_get0_tbs_sigalg(x.get()));
        const std::string sig = OidText(sigOid);
        Check(sig.empty() || sig == info.SignatureAlgorithm.pszObjId);

        // Extensions must match in number and in order.
        const int count = X509_get_ext_count(x.get());
        Check(count >= 0 && info.cExtension == static_cast<DWORD>(count));
        for (int i = 0; i < count; ++i) {
            X509_EXTENSION* ext = X509_get_ext(x.get(), i);
            const CERT_EXTENSION& mine = info.rgExtension[i];
            const std::string oid = OidText(X509_EXTENSION_get_object(ext));
            Check(oid.empty() || oid == mine.pszObjId);
            // OpenSSL reports a critical extension as a positive value.
            Check((mine.fCritical != FALSE) == (X509_EXTENSION_get_critical(ext) > 0));
            const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
            Check(SameBytes(mine.Value, ASN1_STRING_get0_data(data), ASN1_STRING_length(data)));
        }
    }
    CertFreeCertificateContext(ctx);
    return 0;
}
