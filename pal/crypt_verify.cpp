// The public-key checks of RSA and SM2 signatures, done by the crypto library so that a faulty
// provider cannot vouch for its own result.
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <array>
#include <mutex>
#include <vector>

#include "pal/cert_object.h"
#include "pal/crypt_digest.h"
#include "pal/sm2_verify.h"
#include "pal/wincrypt_encode.h"
#include "pal/wincrypt_prov.h"

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct EcdsaSigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// A verification context for key and md, set up from nothing.
PkeyCtxPtr NewVerifyContext(EVP_PKEY* key, const EVP_MD* md) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)
        return nullptr;
    return ctx;
}

// Decoding a SubjectPublicKeyInfo goes through OpenSSL's decoder search, which costs far more than
// the RSA verification itself, and setting up a verification fetches the algorithm and the digest
// again. The last few keys are kept by their DER (the same bytes always give the same key) with a
// context set up for the digest they were last checked with, which each check copies.
struct ParsedKey {
    std::vector<unsigned char> spki;
    PkeyPtr key;
    const EVP_MD* md = nullptr;
    PkeyCtxPtr prepared;
};
constexpr std::size_t kParsedKeys = 4;
std::mutex g_parsedLock;
// Never destroyed: the entries hold OpenSSL objects, which must not be freed after OpenSSL's own
// clean-up at exit.
std::array<ParsedKey, kParsedKeys>& Parsed() {
    static auto* entries = new std::array<ParsedKey, kParsedKeys>;
    return *entries;
}
std::size_t g_nextParsed = 0;

// A verification context for the key of spki and md; null when the key is not one or the set-up
// fails. *isRsa says whether the key was an RSA key.
PkeyCtxPtr VerifyContext(const unsigned char* spki, std::size_t size, const EVP_MD* md, bool* isRsa) {
    *isRsa = false;
    std::lock_guard<std::mutex> lock(g_parsedLock);
    ParsedKey* slot = nullptr;
    for (auto& entry : Parsed())
        if (entry.key && entry.spki.size() == size && std::memcmp(entry.spki.data(), spki, size) == 0) slot = &entry;
    if (!slot) {
        const unsigned char* p = spki;
        PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(size)));
        if (!key) return nullptr;
        slot = &Parsed()[g_nextParsed++ % kParsedKeys];
        slot->spki.assign(spki, spki + size);
        slot->key = std::move(key);
        slot->md = nullptr;
        slot->prepared.reset();
    }
    if (EVP_PKEY_get_base_id(slot->key.get()) != EVP_PKEY_RSA) return nullptr;
    *isRsa = true;
    if (slot->md != md || !slot->prepared) {
        slot->prepared = NewVerifyContext(slot->key.get(), md);
        slot->md = slot->prepared ? md : nullptr;
        if (!slot->prepared) return nullptr;
    }
    return PkeyCtxPtr(EVP_PKEY_CTX_dup(slot->prepared.get()));
}

BOOL Fail(HRESULT hr) {
    SetLastError(static_cast<DWORD>(hr));
    return FALSE;
}

X509Ptr ParseX509(const pal::cert::CertObject* object) {
    const unsigned char* p = object->encoded.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(object->encoded.size())));
}

}  // namespace

BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, DWORD dwSubjectType,
                                       void* pvSubject, DWORD dwIssuerType, void* pvIssuer, DWORD dwFlags,
                                       void* pvExtra) {
    (void)hCryptProv;
    (void)dwFlags;
    (void)pvExtra;
    pal::cert::CertObject* subject = pal::cert::FromContext(static_cast<PCCERT_CONTEXT>(pvSubject));
    pal::cert::CertObject* issuer = pal::cert::FromContext(static_cast<PCCERT_CONTEXT>(pvIssuer));
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || dwSubjectType != CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT ||
        dwIssuerType != CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT || !subject || !issuer)
        return Fail(E_INVALIDARG);
    const X509Ptr signedCert = ParseX509(subject);
    const X509Ptr issuerCert = ParseX509(issuer);
    EVP_PKEY* key = issuerCert ? X509_get0_pubkey(issuerCert.get()) : nullptr;
    // OpenSSL leaves its reasons on the thread's error queue; the status here says it all.
    const bool verified = signedCert && key && X509_verify(signedCert.get(), key) == 1;
    ERR_clear_error();
    return verified ? TRUE : Fail(NTE_BAD_SIGNATURE);
}

namespace pal {

BOOL VerifyRsaDigestSignature(PCCERT_CONTEXT pCertContext, ALG_ID hashAlgId, const BYTE* pbDigest, DWORD cbDigest,
                              const BYTE* pbSignature, DWORD cbSignature) {
    cert::CertObject* object = cert::FromContext(pCertContext);
    if (!object || !pbDigest || !pbSignature) return Fail(E_INVALIDARG);
    const EVP_MD* md = DigestForAlgId(hashAlgId);
    if (!md) return Fail(NTE_BAD_ALGID);
    if (cbDigest != static_cast<DWORD>(EVP_MD_get_size(md))) return Fail(NTE_BAD_SIGNATURE);

    bool isRsa = false;
    PkeyCtxPtr ctx = VerifyContext(object->subjectPublicKeyInfo.encoded, object->subjectPublicKeyInfo.encodedSize, md,
                                   &isRsa);
    if (!isRsa) return Fail(NTE_BAD_PUBLIC_KEY);
    if (!ctx || EVP_PKEY_verify(ctx.get(), pbSignature, cbSignature, pbDigest, cbDigest) != 1)
        return Fail(NTE_BAD_SIGNATURE);
    return TRUE;
}

BOOL VerifySm2Signature(PCCERT_CONTEXT pCertContext, const BYTE* pbData, DWORD cbData, const BYTE* pbSignature,
                        DWORD cbSignature) {
    constexpr DWORD kHalf = 32;
    cert::CertObject* object = cert::FromContext(pCertContext);
    if (!object || (!pbData && cbData) || !pbSignature) return Fail(E_INVALIDARG);
    if (cbSignature != 2 * kHalf) return Fail(NTE_BAD_SIGNATURE);
    const unsigned char* p = object->subjectPublicKeyInfo.encoded;
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(object->subjectPublicKeyInfo.encodedSize)));
    if (!key || EVP_PKEY_is_a(key.get(), "SM2") != 1) {
        ERR_clear_error();
        return Fail(NTE_BAD_PUBLIC_KEY);
    }
    // The verifier takes the DER SEQUENCE { r, s }.
    std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(pbSignature, kHalf, nullptr);
    BIGNUM* s = BN_bin2bn(pbSignature + kHalf, kHalf, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return Fail(NTE_NO_MEMORY);
    }
    unsigned char* der = nullptr;
    const int derSize = i2d_ECDSA_SIG(sig.get(), &der);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    PkeyCtxPtr pctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    bool verified = derSize > 0 && md && pctx &&
                    EVP_PKEY_CTX_set1_id(pctx.get(), sm2::kSignerId, sm2::kSignerIdSize) == 1;
    if (verified) {
        EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());  // md does not take it over
        verified = EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()) == 1 &&
                   EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(derSize), pbData, cbData) == 1;
    }
    OPENSSL_free(der);
    ERR_clear_error();
    return verified ? TRUE : Fail(NTE_BAD_SIGNATURE);
}

}  // namespace pal
