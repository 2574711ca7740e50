/*
 * Builds DER test data with OpenSSL: names, signed certificates and PKCS #7 bundles, plus plain
 * UTF-8/UTF-16 conversion. MakeCertificate turns a CertSpec into an X509, using BuildName for both
 * names and Key for a cached key pair, then adds extensions, signs, and hands the certificate to
 * Der for encoding. Keys live in a process-wide map behind a mutex, so every certificate of one
 * KeyKind carries the same public key. Each OpenSSL failure goes to Die, which aborts, so a helper
 * either returns bytes or ends the process.
 */
#include "tests/pal/cert_fixture.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace certtest {
namespace {

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "certificate fixture: %s failed\n", what);
    std::abort();
}

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;

// Each Rdn becomes one RDN. Its first Attr is added with set 0, which opens a new RDN at the end,
// and later ones are added with set -1, which joins them to it. For example {{CN=aa, O=bb}},
// {{OU=cc}} yields two RDNs, the first multi-valued. An empty Name gives an empty X509_NAME, and
// an empty Rdn adds nothing.
NamePtr BuildName(const Name& name) {
    NamePtr out(X509_NAME_new());
    if (!out) Die("X509_NAME_new");
    for (const Rdn& rdn : name) {
        for (std::size_t i = 0; i < rdn.size(); ++i) {
            const Attr& a = rdn[i];
            // set 0 starts a new RDN; -1 joins the one just added.
            if (!X509_NAME_add_entry_by_txt(out.get(), a.field.c_str(), a.type,
                                            reinterpret_cast<const unsigned char*>(a.value.data()),
                                            static_cast<int>(a.value.size()), -1, i == 0 ? 0 : -1))
                Die(a.field.c_str());
        }
    }
    return out;
}

// Encodes in two passes: the first call, with a null output, only returns the length that sizes
// the buffer, and the second writes into it. The writer advances the pointer it is given, so a
// local copy of out.data() is passed. A length of zero or less aborts.
template <typename T, typename Encode>
Bytes Der(const T* object, Encode encode) {
    const int n = encode(object, nullptr);
    if (n <= 0) Die("DER encoding");
    Bytes out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    encode(object, &p);
    return out;
}

}  // namespace

// A function-local map caches one key per kind, created on first request under the mutex so
// concurrent tests generate it only once. The map owns each key, so callers borrow the pointer and
// must not free it. On first lookup keys[kind] inserts an empty slot, which the null check then
// fills.
EVP_PKEY* Key(KeyKind kind) {
    static std::mutex lock;
    static std::map<KeyKind, std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>> keys;
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = keys[kind];
    if (!slot) {
        EVP_PKEY* key = nullptr;
        switch (kind) {
            // The bit count is passed as std::size_t because EVP_PKEY_Q_keygen reads its RSA
            // argument as a variadic value of that type.
            case KeyKind::kRsa1024: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}); break;
            case KeyKind::kRsa2048: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}); break;
            case KeyKind::kEc: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); break;
            case KeyKind::kSm2: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"); break;
        }
        if (!key) Die("key generation");
        slot.reset(key);
    }
    return slot.get();
}

Bytes EncodeName(const Name& name) {
    NamePtr built = BuildName(name);
    return Der(built.get(), [](const X509_NAME* n, unsigned char** p) { return i2d_X509_NAME(n, p); });
}

Bytes MakeCertificate(const CertSpec& spec) {
    X509Ptr x(X509_new());
    if (!x || !X509_set_version(x.get(), spec.v1 ? X509_VERSION_1 : X509_VERSION_3)) Die("X509_new");

    // The serial's contents become a DER INTEGER that OpenSSL reads back.
    Bytes serialDer = {0x02, static_cast<BYTE>(spec.serial.size())};
    serialDer.insert(serialDer.end(), spec.serial.begin(), spec.serial.end());
    const unsigned char* sp = serialDer.data();
    // Parsing a hand-built INTEGER encoding keeps the serial bytes exactly as given, including
    // sign bit and leading zeros. For serial {0x01} the buffer is 02 01 01.
    IntegerPtr serial(d2i_ASN1_INTEGER(nullptr, &sp, static_cast<long>(serialDer.size())));
    if (!serial || !X509_set_serialNumber(x.get(), serial.get())) Die("serial number");

    NamePtr subject = BuildName(spec.subject);
    // An empty issuer reuses the subject. The certificate is signed with spec.key whatever the
    // issuer name says.
    NamePtr issuer = BuildName(spec.issuer.empty() ? spec.subject : spec.issuer);
    if (!X509_set_subject_name(x.get(), subject.get()) || !X509_set_issuer_name(x.get(), issuer.get()))
        Die("names");
    // With a timeType, each text is stored unchanged in an ASN.1 string of that type. Otherwise
    // ASN1_TIME_set_string_X509 parses the text and lets OpenSSL choose the stored form. In the
    // loop, i == 0 sets notBefore and i == 1 sets notAfter.
    if (spec.timeType != 0) {
        for (int i = 0; i < 2; ++i) {
            const std::string& text = i == 0 ? spec.notBefore : spec.notAfter;
            std::unique_ptr<ASN1_TIME, decltype(&ASN1_STRING_free)> t(ASN1_STRING_type_new(spec.timeType),
                                                                      ASN1_STRING_free);
            if (!t || !ASN1_STRING_set(t.get(), text.data(), static_cast<int>(text.size())) ||
                !(i == 0 ? X509_set1_notBefore(x.get(), t.get()) : X509_set1_notAfter(x.get(), t.get())))
                Die("validity as written");
        }
    } else if (!ASN1_TIME_set_string_X509(X509_getm_notBefore(x.get()), spec.notBefore.c_str()) ||
               !ASN1_TIME_set_string_X509(X509_getm_notAfter(x.get()), spec.notAfter.c_str())) {
        Die("validity");
    }
    EVP_PKEY* key = Key(spec.key);
    if (!X509_set_pubkey(x.get(), key)) Die("X509_set_pubkey");

    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
    for (const Extension& e : spec.extensions) {
        ExtensionPtr ext(X509V3_EXT_nconf(nullptr, &ctx, e.name.c_str(), e.value.c_str()));
        if (!ext || !X509_add_ext(x.get(), ext.get(), -1)) Die(e.name.c_str());
    }
    // SM2 keys are signed with SM3 and every other kind with SHA-256. Signing comes after all
    // fields and extensions are set, because the signature covers them.
    const EVP_MD* md = spec.key == KeyKind::kSm2 ? EVP_sm3() : EVP_sha256();
    if (X509_sign(x.get(), key, md) <= 0) Die("X509_sign");
    return Der(x.get(), [](const X509* c, unsigned char** p) { return i2d_X509(c, p); });
}

Bytes SimpleCertificate(const std::string& commonName) {
    CertSpec spec;
    spec.subject = {{{"CN", commonName, MBSTRING_UTF8}}};
    return MakeCertificate(spec);
}

// Builds a SignedData with an empty data content and no signers. Each DER certificate is parsed
// back with d2i_X509 and added in list order. An empty list yields a bundle with no certificates,
// and bytes that do not parse abort.
Bytes MakeBundle(const std::vector<Bytes>& certificates) {
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data))
        Die("PKCS7_new");
    for (const Bytes& der : certificates) {
        const unsigned char* p = der.data();
        X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        if (!x || !PKCS7_add_certificate(p7.get(), x.get())) Die("PKCS7_add_certificate");
    }
    return Der(p7.get(), [](const PKCS7* m, unsigned char** p) { return i2d_PKCS7(m, p); });
}

// Decodes by lead byte: 0xF0 and above starts four bytes, 0xE0 three, 0xC0 two, and anything else
// stands alone. Each following byte adds its low six bits, so for C3 A9 cp starts at 0x03 and
// becomes 0xE9.
std::u16string U16(const std::string& utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t cp = b;
        std::size_t n = 1;
        if (b >= 0xF0) cp = b & 0x07, n = 4;
        else if (b >= 0xE0) cp = b & 0x0F, n = 3;
        else if (b >= 0xC0) cp = b & 0x1F, n = 2;
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        // A code point above the BMP becomes a surrogate pair. For U+1F600, subtracting 0x10000
        // leaves 0xF600; its top bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // Reverses the split in U16: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. A high surrogate that ends the text is encoded on its own as three bytes.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace certtest
