// Certificate contexts against OpenSSL's own reading of the same certificates: CERT_INFO fields,
// malformed encodings, references, extensions, object decoding and time conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "pal/wincrypt_cert.h"
#include "tests/pal/cert_fixture.h"

namespace {

using certtest::Bytes;
using certtest::CertSpec;
using certtest::KeyKind;

constexpr DWORD kPoison = 0xdeadbeef;
constexpr std::uint64_t kTicksPerSecond = 10000000ull;
constexpr std::int64_t kSecondsTo1970 = 11644473600ll;

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct ContextDeleter {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextDeleter>;

ContextPtr Create(const Bytes& der) {
    return ContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

std::uint64_t Ticks(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

FILETIME FromTicks(std::uint64_t v) { return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

std::uint64_t OpenSslTicks(const ASN1_TIME* t) {
    std::tm tm{};
    EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
    return static_cast<std::uint64_t>(timegm(&tm) + kSecondsTo1970) * kTicksPerSecond;
}

Bytes BlobBytes(const CRYPT_DATA_BLOB& b) { return Bytes(b.pbData, b.pbData + b.cbData); }

std::string OidText(const ASN1_OBJECT* obj) {
    char buf[128];
    OBJ_obj2txt(buf, sizeof(buf), obj, 1);
    return buf;
}

struct CorpusCase {
    const char* label;
    CertSpec spec;
};

std::vector<CorpusCase> Corpus() {
    std::vector<CorpusCase> cases;
    {
        CertSpec s;
        s.key = KeyKind::kRsa1024;
        s.serial = {0x00, 0x80, 0x01, 0x02};  // a sign byte the reversed serial keeps
        s.subject = {{{"C", "CN", MBSTRING_ASC}}, {{"O", "Bank", MBSTRING_ASC}}, {{"CN", "Alice", MBSTRING_UTF8}}};
        s.issuer = {{{"CN", "Issuing CA", MBSTRING_UTF8}}};
        s.extensions = {{"keyUsage", "critical,digitalSignature,nonRepudiation"},
                        {"subjectKeyIdentifier", "hash"},
                        {"basicConstraints", "CA:FALSE"}};
        cases.push_back({"rsa_leading_zero_serial", s});
    }
    {
        CertSpec s;
        s.key = KeyKind::kEc;
        s.serial = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
        s.notBefore = "19991231235959Z";  // UTCTime of the last century
        s.notAfter = "20600101000000Z";   // GeneralizedTime
        s.extensions = {{"keyUsage", "keyCertSign,cRLSign"}, {"subjectAltName", "email:a@example.com"}};
        cases.push_back({"ec_p256", s});
    }
    {
        CertSpec s;
        s.key = KeyKind::kSm2;
        s.subject = {{{"C", "CN", MBSTRING_ASC}}, {{"O", "中国测试银行", MBSTRING_UTF8}},
                     {{"CN", "张三", MBSTRING_UTF8}}};
        s.extensions = {{"keyUsage", "digitalSignature"}, {"subjectKeyIdentifier", "hash"}};
        cases.push_back({"sm2_chinese", s});
    }
    {
        CertSpec s;
        s.key = KeyKind::kRsa2048;
        s.v1 = true;
        s.serial = {0x7F};
        cases.push_back({"rsa2048_v1_no_extensions", s});
    }
    return cases;
}

TEST(CertContext, InfoFieldsMatchOpenSsl) {
    for (const CorpusCase& c : Corpus()) {
        SCOPED_TRACE(c.label);
        const Bytes der = certtest::MakeCertificate(c.spec);
        const unsigned char* p = der.data();
        X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_TRUE(x);
        ContextPtr ctx = Create(der);
        ASSERT_TRUE(ctx) << std::hex << GetLastError();
        EXPECT_EQ(ctx->dwCertEncodingType, X509_ASN_ENCODING);
        EXPECT_EQ(Bytes(ctx->pbCertEncoded, ctx->pbCertEncoded + ctx->cbCertEncoded), der);
        EXPECT_NE(ctx->pbCertEncoded, der.data());  // a copy
        EXPECT_EQ(ctx->hCertStore, nullptr);
        const CERT_INFO& info = *ctx->pCertInfo;

        EXPECT_EQ(info.dwVersion, static_cast<DWORD>(X509_get_version(x.get())));

        // The serial: the INTEGER's contents as encoded, least significant byte first.
        Bytes serial = c.spec.serial;
        std::reverse(serial.begin(), serial.end());
        EXPECT_EQ(BlobBytes(info.SerialNumber), serial);

        unsigned char* enc = nullptr;
        int n = i2d_X509_NAME(X509_get_issuer_name(x.get()), &enc);
        EXPECT_EQ(BlobBytes(info.Issuer), Bytes(enc, enc + n));
        OPENSSL_free(enc);
        enc = nullptr;
        n = i2d_X509_NAME(X509_get_subject_name(x.get()), &enc);
        EXPECT_EQ(BlobBytes(info.Subject), Bytes(enc, enc + n));
        OPENSSL_free(enc);

        EXPECT_EQ(Ticks(info.NotBefore), OpenSslTicks(X509_get0_notBefore(x.get())));
        EXPECT_EQ(Ticks(info.NotAfter), OpenSslTicks(X509_get0_notAfter(x.get())));

        const ASN1_OBJECT* sigOid = nullptr;
        X509_ALGOR_get0(&sigOid, nullptr, nullptr, X509_get0_tbs_sigalg(x.get()));
        EXPECT_STREQ(info.SignatureAlgorithm.pszObjId, OidText(sigOid).c_str());

        ASN1_OBJECT* keyOid = nullptr;
        const unsigned char* pk = nullptr;
        int pkLen = 0;
        ASSERT_EQ(X509_PUBKEY_get0_param(&keyOid, &pk, &pkLen, nullptr, X509_get_X509_PUBKEY(x.get())), 1);
        EXPECT_STREQ(info.SubjectPublicKeyInfo.Algorithm.pszObjId, OidText(keyOid).c_str());
        EXPECT_EQ(Bytes(info.SubjectPublicKeyInfo.PublicKey.pbData,
                        info.SubjectPublicKeyInfo.PublicKey.pbData + info.SubjectPublicKeyInfo.PublicKey.cbData),
                  Bytes(pk, pk + pkLen));
        EXPECT_EQ(info.SubjectPublicKeyInfo.PublicKey.cUnusedBits, 0u);
        EXPECT_EQ(CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<PCERT_PUBLIC_KEY_INFO>(&info.SubjectPublicKeyInfo)),
                  static_cast<DWORD>(EVP_PKEY_get_bits(X509_get0_pubkey(x.get()))));

        ASSERT_EQ(info.cExtension, static_cast<DWORD>(X509_get_ext_count(x.get())));
        for (DWORD i = 0; i < info.cExtension; ++i) {
            X509_EXTENSION* ext = X509_get_ext(x.get(), static_cast<int>(i));
            const CERT_EXTENSION& mine = info.rgExtension[i];
            EXPECT_STREQ(mine.pszObjId, OidText(X509_EXTENSION_get_object(ext)).c_str());
            EXPECT_EQ(mine.fCritical != FALSE, X509_EXTENSION_get_critical(ext) != 0);
            const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
            EXPECT_EQ(BlobBytes(mine.Value), Bytes(ASN1_STRING_get0_data(data),
                                                   ASN1_STRING_get0_data(data) + ASN1_STRING_length(data)));
        }
        if (info.cExtension == 0) {
            EXPECT_EQ(info.rgExtension, nullptr);
        }
    }
}

// Every prefix of a certificate, a trailing byte, and hand-made damage: a status, never a context.
TEST(CertContext, MalformedEncodingsGiveAsn1Status) {
    const Bytes der = certtest::SimpleCertificate("Malformed");
    for (std::size_t n = 0; n < der.size(); ++n) {
        SetLastError(kPoison);
        EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(n)), nullptr) << n;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_EOD)) << n;
    }
    struct Case {
        const char* label;
        Bytes bytes;
        HRESULT status;
    };
    Bytes trailing = der;
    trailing.push_back(0);
    Bytes wrongTag = der;
    wrongTag[0] = 0x31;
    Bytes indefinite = {0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00};
    Bytes longFormShort = {0x30, 0x81, 0x03, 0x02, 0x01, 0x01};  // long form for a short length
    Bytes hugeLength = {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    Bytes highTag = {0x1F, 0x81, 0x00, 0x00};
    // The TBS's version [0] holding 7.
    Bytes badVersion = der;
    const BYTE versionPattern[] = {0xA0, 0x03, 0x02, 0x01, 0x02};
    auto at = std::search(badVersion.begin(), badVersion.end(), std::begin(versionPattern), std::end(versionPattern));
    ASSERT_NE(at, badVersion.end());
    at[4] = 7;
    const Case cases[] = {
        {"trailing", trailing, CRYPT_E_ASN1_CORRUPT},
        {"wrong_tag", wrongTag, CRYPT_E_ASN1_BADTAG},
        {"indefinite", indefinite, CRYPT_E_ASN1_CORRUPT},
        {"long_form_short", longFormShort, CRYPT_E_ASN1_CORRUPT},
        {"huge_length", hugeLength, CRYPT_E_ASN1_EOD},
        {"high_tag", highTag, CRYPT_E_ASN1_BADTAG},
        {"bad_version", badVersion, CRYPT_E_ASN1_CORRUPT},
        {"not_der", Bytes{'h', 'e', 'l', 'l', 'o'}, CRYPT_E_ASN1_BADTAG},
    };
    for (const Case& c : cases) {
        SetLastError(kPoison);
        EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
                  nullptr)
            << c.label;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.status)) << c.label;
    }
    // Every single-byte change: a context or a status, and what parses must agree with itself.
    for (std::size_t i = 0; i < der.size(); ++i) {
        Bytes flipped = der;
        flipped[i] ^= 0x41;
        ContextPtr ctx = Create(flipped);
        if (ctx) {
            EXPECT_EQ(ctx->cbCertEncoded, flipped.size());
        }
    }
    SetLastError(kPoison);
    EXPECT_EQ(CertCreateCertificateContext(PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, nullptr, 5), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

TEST(CertContext, DuplicateAndFreeCountReferences) {
    const Bytes der = certtest::SimpleCertificate("References");
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(ctx, nullptr);
    PCCERT_CONTEXT a = CertDuplicateCertificateContext(ctx);
    PCCERT_CONTEXT b = CertDuplicateCertificateContext(a);
    EXPECT_EQ(a, ctx);
    EXPECT_EQ(b, ctx);
    EXPECT_TRUE(CertFreeCertificateContext(ctx));
    EXPECT_TRUE(CertFreeCertificateContext(a));
    // One reference left: the context is still whole (the sanitizer build sees any early free).
    EXPECT_EQ(Bytes(b->pbCertEncoded, b->pbCertEncoded + b->cbCertEncoded), der);
    EXPECT_EQ(b->pCertInfo->SerialNumber.pbData[0], 0x01);
    EXPECT_TRUE(CertFreeCertificateContext(b));
    EXPECT_EQ(CertDuplicateCertificateContext(nullptr), nullptr);
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST(CertContext, CompareCertificateIgnoresSignBytesOnly) {
    CertSpec s;
    s.serial = {0x00, 0x80};
    ContextPtr a = Create(certtest::MakeCertificate(s));
    s.key = KeyKind::kEc;  // another certificate, same issuer and serial
    ContextPtr b = Create(certtest::MakeCertificate(s));
    s.serial = {0x01, 0x80};
    ContextPtr c = Create(certtest::MakeCertificate(s));
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, a->pCertInfo, b->pCertInfo));
    EXPECT_FALSE(CertCompareCertificate(X509_ASN_ENCODING, a->pCertInfo, c->pCertInfo));
}

TEST(CertContext, FindExtensionAndDecodeKeyUsage) {
    const CertSpec spec = Corpus()[0].spec;
    const Bytes der = certtest::MakeCertificate(spec);
    ContextPtr ctx = Create(der);
    ASSERT_TRUE(ctx);
    CERT_INFO* info = ctx->pCertInfo;

    PCERT_EXTENSION ku = CertFindExtension(szOID_KEY_USAGE, info->cExtension, info->rgExtension);
    ASSERT_NE(ku, nullptr);
    EXPECT_TRUE(ku->fCritical);
    SetLastError(kPoison);
    EXPECT_EQ(CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));

    // Size query, short buffer, copy into the buffer, both ways of naming the type.
    for (LPCSTR type : {X509_KEY_USAGE, static_cast<LPCSTR>(szOID_KEY_USAGE)}) {
        DWORD size = 0;
        ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, type, ku->Value.pbData, ku->Value.cbData, 0, nullptr,
                                        nullptr, &size));
        EXPECT_GE(size, sizeof(CRYPT_BIT_BLOB) + 1);
        std::vector<BYTE> buffer(size);
        DWORD shortSize = size - 1;
        SetLastError(kPoison);
        EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, type, ku->Value.pbData, ku->Value.cbData, 0, nullptr,
                                         buffer.data(), &shortSize));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(shortSize, size);
        ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, type, ku->Value.pbData, ku->Value.cbData, 0, nullptr,
                                        buffer.data(), &size));
        CRYPT_BIT_BLOB bits;
        std::memcpy(&bits, buffer.data(), sizeof(bits));
        ASSERT_EQ(bits.cbData, 1u);
        EXPECT_EQ(bits.pbData[0], CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_NON_REPUDIATION_KEY_USAGE);
        EXPECT_EQ(bits.cUnusedBits, 6u);
        EXPECT_GE(bits.pbData, buffer.data());
        EXPECT_LT(bits.pbData, buffer.data() + buffer.size());
    }
    // Two bytes of usage bits (decipherOnly is bit 8) with the allocating form.
    CertSpec wide = spec;
    wide.extensions = {{"keyUsage", "keyAgreement,decipherOnly"}};
    ContextPtr wideCtx = Create(certtest::MakeCertificate(wide));
    ASSERT_TRUE(wideCtx);
    PCERT_EXTENSION wideKu =
        CertFindExtension(szOID_KEY_USAGE, wideCtx->pCertInfo->cExtension, wideCtx->pCertInfo->rgExtension);
    ASSERT_NE(wideKu, nullptr);
    CRYPT_BIT_BLOB* allocated = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_KEY_USAGE, wideKu->Value.pbData, wideKu->Value.cbData,
                                    CRYPT_DECODE_ALLOC_FLAG, nullptr, &allocated, &size));
    ASSERT_EQ(allocated->cbData, 2u);
    EXPECT_EQ(allocated->pbData[0], CERT_KEY_AGREEMENT_KEY_USAGE);
    EXPECT_EQ(allocated->pbData[1], 0x80);
    EXPECT_EQ(allocated->cUnusedBits, 7u);
    EXPECT_EQ(LocalFree(allocated), nullptr);
}

TEST(CertContext, DecodeSubjectKeyIdentifier) {
    const Bytes der = certtest::MakeCertificate(Corpus()[2].spec);
    const unsigned char* p = der.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ContextPtr ctx = Create(der);
    ASSERT_TRUE(x && ctx);
    PCERT_EXTENSION ski =
        CertFindExtension(szOID_SUBJECT_KEY_IDENTIFIER, ctx->pCertInfo->cExtension, ctx->pCertInfo->rgExtension);
    ASSERT_NE(ski, nullptr);
    const ASN1_OCTET_STRING* expected = X509_get0_subject_key_id(x.get());
    ASSERT_NE(expected, nullptr);
    const Bytes want(ASN1_STRING_get0_data(expected), ASN1_STRING_get0_data(expected) + ASN1_STRING_length(expected));

    for (DWORD flags : {DWORD{0}, CRYPT_DECODE_NOCOPY_FLAG}) {
        DWORD size = 0;
        ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, szOID_SUBJECT_KEY_IDENTIFIER, ski->Value.pbData,
                                        ski->Value.cbData, flags, nullptr, nullptr, &size));
        std::vector<BYTE> buffer(size);
        ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_OCTET_STRING, ski->Value.pbData, ski->Value.cbData,
                                        flags, nullptr, buffer.data(), &size));
        CRYPT_DATA_BLOB blob;
        std::memcpy(&blob, buffer.data(), sizeof(blob));
        EXPECT_EQ(BlobBytes(blob), want);
        if (flags & CRYPT_DECODE_NOCOPY_FLAG) {
            EXPECT_EQ(size, sizeof(CRYPT_DATA_BLOB));
            EXPECT_EQ(blob.pbData, ski->Value.pbData + 2);  // into the input, past its header
        }
    }

    const BYTE truncated[] = {0x04, 0x14, 0x01, 0x02};
    const BYTE bits[] = {0x03, 0x02, 0x08, 0x80};  // more unused bits than a byte has
    DWORD size = 0;
    SetLastError(kPoison);
    EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_OCTET_STRING, truncated, sizeof(truncated), 0, nullptr,
                                     nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_EOD));
    EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_KEY_USAGE, bits, sizeof(bits), 0, nullptr, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
    EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, "2.5.29.32", truncated, sizeof(truncated), 0, nullptr,
                                     nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(CertContext, DecodeBasicConstraints) {
    struct Case {
        Bytes der;
        DWORD error;  // 0: decodes
        BOOL ca, hasPathLen;
        DWORD pathLen;
    };
    const Case cases[] = {
        {{0x30, 0x00}, 0, FALSE, FALSE, 0},
        {{0x30, 0x03, 0x01, 0x01, 0xFF}, 0, TRUE, FALSE, 0},
        {{0x30, 0x06, 0x01, 0x01, 0xFF, 0x02, 0x01, 0x00}, 0, TRUE, TRUE, 0},
        {{0x30, 0x04, 0x02, 0x02, 0x01, 0x00}, 0, FALSE, TRUE, 256},
        {{0x30, 0x06, 0x01, 0x01, 0xFF, 0x02, 0x01, 0x80}, DWORD(CRYPT_E_ASN1_CORRUPT), 0, 0, 0},  // negative
        {{0x30, 0x05, 0x01, 0x01, 0xFF, 0x05, 0x00}, DWORD(CRYPT_E_ASN1_CORRUPT), 0, 0, 0},        // trailing NULL
        {{0x30, 0x04, 0x01, 0x02, 0xFF, 0xFF}, DWORD(CRYPT_E_ASN1_CORRUPT), 0, 0, 0},              // long BOOLEAN
        {{0x04, 0x00}, DWORD(CRYPT_E_ASN1_BADTAG), 0, 0, 0},
    };
    for (const Case& c : cases) {
        CERT_BASIC_CONSTRAINTS2_INFO info{7, 7, 7};
        DWORD size = sizeof(info);
        SetLastError(kPoison);
        const BOOL ok = CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, c.der.data(),
                                            static_cast<DWORD>(c.der.size()), 0, nullptr, &info, &size);
        ASSERT_EQ(c.error == 0, ok != FALSE) << testing::PrintToString(c.der);
        if (!ok) {
            EXPECT_EQ(GetLastError(), c.error) << testing::PrintToString(c.der);
            continue;
        }
        EXPECT_EQ(c.ca, info.fCA);
        EXPECT_EQ(c.hasPathLen, info.fPathLenConstraint);
        EXPECT_EQ(c.pathLen, info.dwPathLenConstraint);
    }
    // The extension of a real CA certificate, by OID, through the size query.
    CertSpec spec;
    spec.extensions = {{"basicConstraints", "critical,CA:TRUE,pathlen:3"}};
    ContextPtr ctx = Create(certtest::MakeCertificate(spec));
    ASSERT_TRUE(ctx);
    PCERT_EXTENSION bc = CertFindExtension(szOID_BASIC_CONSTRAINTS2, ctx->pCertInfo->cExtension,
                                           ctx->pCertInfo->rgExtension);
    ASSERT_NE(bc, nullptr);
    DWORD size = 0;
    ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, szOID_BASIC_CONSTRAINTS2, bc->Value.pbData, bc->Value.cbData,
                                    0, nullptr, nullptr, &size));
    ASSERT_EQ(size, sizeof(CERT_BASIC_CONSTRAINTS2_INFO));
    CERT_BASIC_CONSTRAINTS2_INFO info{};
    ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, szOID_BASIC_CONSTRAINTS2, bc->Value.pbData, bc->Value.cbData,
                                    0, nullptr, &info, &size));
    EXPECT_TRUE(info.fCA && info.fPathLenConstraint);
    EXPECT_EQ(3u, info.dwPathLenConstraint);
}

TEST(CertContext, VerifyTimeValidityAtTheEdges) {
    ContextPtr ctx = Create(certtest::SimpleCertificate("Validity"));
    ASSERT_TRUE(ctx);
    CERT_INFO* info = ctx->pCertInfo;
    const std::uint64_t from = Ticks(info->NotBefore), to = Ticks(info->NotAfter);
    const struct {
        std::uint64_t t;
        LONG want;
    } cases[] = {{from - 1, -1}, {from, 0}, {to, 0}, {to + 1, 1}, {0, -1}};
    for (const auto& c : cases) {
        FILETIME t = FromTicks(c.t);
        EXPECT_EQ(CertVerifyTimeValidity(&t, info), c.want) << c.t;
    }
    EXPECT_EQ(CertVerifyTimeValidity(nullptr, info), 0);  // 2020 to 2040
}

// The time forms found in certificates beyond DER's: read as OpenSSL reads them, refused where
// OpenSSL refuses them.
TEST(CertContext, ValidityTimesInTheFormsOpenSslReads) {
    struct Case {
        int type;
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {V_ASN1_UTCTIME, "250102030405Z", true},
        {V_ASN1_UTCTIME, "2501020304Z", true},           // no seconds
        {V_ASN1_UTCTIME, "250102030405+0800", true},     // zone offsets
        {V_ASN1_UTCTIME, "2501020304-0530", true},
        {V_ASN1_UTCTIME, "250101000000+0800", true},     // the day before in UTC
        {V_ASN1_GENERALIZEDTIME, "20250102030405Z", true},
        {V_ASN1_GENERALIZEDTIME, "20250102030405.123Z", true},  // a fraction
        {V_ASN1_GENERALIZEDTIME, "20250102030405.5+0100", true},
        {V_ASN1_GENERALIZEDTIME, "202501020304Z", true},
        {V_ASN1_UTCTIME, "250102030405", false},         // no zone
        {V_ASN1_UTCTIME, "25010203Z", false},            // no minutes
        {V_ASN1_UTCTIME, "250102030405.1Z", false},      // fractions only in GeneralizedTime
        {V_ASN1_GENERALIZEDTIME, "20250102030405.Z", false},
        {V_ASN1_UTCTIME, "250102030405+1300", false},    // offset beyond 12 hours
        {V_ASN1_UTCTIME, "250102030405+08", false},
        {V_ASN1_UTCTIME, "250230000000Z", false},        // 30 February
        {V_ASN1_UTCTIME, "250102030405Zx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CertSpec spec;
        spec.subject = {{{"CN", c.text, MBSTRING_UTF8}}};
        spec.timeType = c.type;
        spec.notBefore = c.text;
        spec.notAfter = c.text;
        const Bytes der = certtest::MakeCertificate(spec);
        const unsigned char* p = der.data();
        X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_TRUE(x);
        std::tm tm{};
        const bool opensslReads = ASN1_TIME_to_tm(X509_get0_notBefore(x.get()), &tm) == 1;
        EXPECT_EQ(opensslReads, c.accepted);
        SetLastError(kPoison);
        ContextPtr ctx = Create(der);
        if (!c.accepted) {
            EXPECT_FALSE(ctx);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
            continue;
        }
        ASSERT_TRUE(ctx);
        const std::uint64_t want = static_cast<std::uint64_t>(timegm(&tm) + kSecondsTo1970) * kTicksPerSecond;
        EXPECT_EQ(Ticks(ctx->pCertInfo->NotBefore), want);
        EXPECT_EQ(Ticks(ctx->pCertInfo->NotAfter), want);
    }
}

TEST(CertTime, FileTimeToSystemTimeAndBack) {
    struct Case {
        std::uint64_t ticks;
        SYSTEMTIME want;
    };
    // wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds
    const Case cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {132273668967890000ull, {2020, 2, 5, 28, 12, 34, 56, 789}},
        {132274532967890000ull, {2020, 2, 6, 29, 12, 34, 56, 789}},
        {0x7FFFFFFFFFFFFFFFull, {30828, 9, 4, 14, 2, 48, 5, 477}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        FILETIME ft = FromTicks(c.ticks);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(st.wYear, c.want.wYear);
        EXPECT_EQ(st.wMonth, c.want.wMonth);
        EXPECT_EQ(st.wDay, c.want.wDay);
        EXPECT_EQ(st.wDayOfWeek, c.want.wDayOfWeek);
        EXPECT_EQ(st.wHour, c.want.wHour);
        EXPECT_EQ(st.wMinute, c.want.wMinute);
        EXPECT_EQ(st.wSecond, c.want.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.want.wMilliseconds);
        if (c.ticks != 0x7FFFFFFFFFFFFFFFull) {
            FILETIME back{};
            ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
            EXPECT_EQ(Ticks(back), c.ticks - c.ticks % 10000);
        }
    }
    FILETIME tooLate = FromTicks(0x8000000000000000ull);
    SYSTEMTIME st{};
    SetLastError(kPoison);
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SYSTEMTIME feb30 = {2021, 2, 0, 29, 0, 0, 0, 0};
    FILETIME out{};
    EXPECT_FALSE(SystemTimeToFileTime(&feb30, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The machine's zone: TZ when set (read afresh at each call), else /etc/localtime; daylight
// saving after the rules at that date.
TEST(CertTime, UniversalToLocalInTheMachinesZone) {
    struct Case {
        const char* zone;
        SYSTEMTIME utc;
        SYSTEMTIME local;
    };
    const Case cases[] = {
        {"Asia/Shanghai", {2017, 11, 0, 24, 2, 37, 46, 0}, {2017, 11, 5, 24, 10, 37, 46, 0}},
        {"Asia/Shanghai", {2016, 12, 0, 31, 20, 0, 0, 0}, {2017, 1, 0, 1, 4, 0, 0, 0}},
        {"America/New_York", {2021, 7, 0, 1, 12, 0, 0, 0}, {2021, 7, 4, 1, 8, 0, 0, 0}},   // EDT
        {"America/New_York", {2021, 1, 0, 1, 12, 0, 0, 0}, {2021, 1, 5, 1, 7, 0, 0, 0}},   // EST
        {"UTC", {2049, 12, 0, 31, 23, 59, 59, 0}, {2049, 12, 5, 31, 23, 59, 59, 0}},
    };
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);
        SYSTEMTIME local{};
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
        EXPECT_EQ(c.local.wYear, local.wYear);
        EXPECT_EQ(c.local.wMonth, local.wMonth);
        EXPECT_EQ(c.local.wDay, local.wDay);
        EXPECT_EQ(c.local.wDayOfWeek, local.wDayOfWeek);
        EXPECT_EQ(c.local.wHour, local.wHour);
        EXPECT_EQ(c.local.wMinute, local.wMinute);
        EXPECT_EQ(c.local.wSecond, local.wSecond);
    }
    old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
    SYSTEMTIME bad = {2021, 13, 0, 1, 0, 0, 0, 0}, out{};
    SetLastError(kPoison);
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &bad, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
