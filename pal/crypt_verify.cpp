// The public-key check of an RSA signature over a digest, done by the crypto library so that a
// faulty provider cannot vouch for its own result.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "pal/cert_object.h"
#include "pal/wincrypt_encode.h"
#include "pal/wincrypt_prov.h"

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

const EVP_MD* DigestOf(ALG_ID algId) {
    switch (algId) {
    case CALG_MD5:
        return EVP_md5();
    case CALG_SHA1:
        return EVP_sha1();
    case CALG_SHA_256:
        return EVP_sha256();
    case CALG_SHA_384:
        return EVP_sha384();
    case CALG_SHA_512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Decoding a SubjectPublicKeyInfo goes through OpenSSL's decoder search, which costs far more than
// the RSA verification itself; the last few keys are kept by their DER, so the same bytes always
// give the same key.
struct ParsedKey {
    std::vector<unsigned char> spki;
    PkeyPtr key;
};
constexpr std::size_t kParsedKeys = 4;
std::mutex g_parsedLock;
ParsedKey g_parsed[kParsedKeys];
std::size_t g_nextParsed = 0;

PkeyPtr Shared(EVP_PKEY* key) { return EVP_PKEY_up_ref(key) == 1 ? PkeyPtr(key) : nullptr; }

PkeyPtr PublicKey(const unsigned char* spki, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(g_parsedLock);
        for (const auto& entry : g_parsed)
            if (entry.key && entry.spki.size() == size && std::memcmp(entry.spki.data(), spki, size) == 0)
                return Shared(entry.key.get());
    }
    const unsigned char* p = spki;
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(size)));
    if (!key) return nullptr;
    PkeyPtr kept = Shared(key.get());
    if (kept) {
        std::lock_guard<std::mutex> lock(g_parsedLock);
        ParsedKey& slot = g_parsed[g_nextParsed++ % kParsedKeys];
        slot.spki.assign(spki, spki + size);
        slot.key = std::move(kept);
    }
    return key;
}

BOOL Fail(HRESULT hr) {
    SetLastError(static_cast<DWORD>(hr));
    return FALSE;
}

}  // namespace

namespace pal {

BOOL VerifyRsaDigestSignature(PCCERT_CONTEXT pCertContext, ALG_ID hashAlgId, const BYTE* pbDigest, DWORD cbDigest,
                              const BYTE* pbSignature, DWORD cbSignature) {
    cert::CertObject* object = cert::FromContext(pCertContext);
    if (!object || !pbDigest || !pbSignature) return Fail(E_INVALIDARG);
    const EVP_MD* md = DigestOf(hashAlgId);
    if (!md) return Fail(NTE_BAD_ALGID);
    if (cbDigest != static_cast<DWORD>(EVP_MD_get_size(md))) return Fail(NTE_BAD_SIGNATURE);

    PkeyPtr key = PublicKey(object->subjectPublicKeyInfo.encoded, object->subjectPublicKeyInfo.encodedSize);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return Fail(NTE_BAD_PUBLIC_KEY);

    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)
        return Fail(NTE_BAD_SIGNATURE);
    if (EVP_PKEY_verify(ctx.get(), pbSignature, cbSignature, pbDigest, cbDigest) != 1) return Fail(NTE_BAD_SIGNATURE);
    return TRUE;
}

}  // namespace pal
