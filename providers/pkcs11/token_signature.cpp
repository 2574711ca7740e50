/*
 * Chooses the PKCS#11 mechanism and input for a token signature from the key's kind and the hash
 * algorithm, and puts the token's answer into the interface's byte order. KindOf sorts a
 * certificate's key into RSA, SM2 or other. SignatureRequestFor builds the request, using
 * PrefixOf's table for RSA keys. ToInterfaceForm is then applied to what the token returns.
 */
#include "providers/pkcs11/token_signature.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstring>

namespace npq::pkcs11 {
namespace {

using npq::soft::Bytes;

constexpr std::size_t kSm2Half = 32;

// The DER of DigestInfo up to the digest itself (RFC 8017, 9.2, note 1).
struct DigestInfoPrefix {
    ALG_ID algId;
    std::size_t digestSize;
    CK_MECHANISM_TYPE hashingMechanism;
    Bytes prefix;
};

// This is a linear search over four entries; any other ALG_ID, MD5 included, gets nullptr and so
// NTE_BAD_ALGID for an RSA key.
const DigestInfoPrefix* PrefixOf(ALG_ID algId) {
    static const DigestInfoPrefix kPrefixes[] = {
        {CALG_SHA1, 20, CKM_SHA1_RSA_PKCS, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
        {CALG_SHA_256, 32, CKM_SHA256_RSA_PKCS, {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
                            0x05, 0x00, 0x04, 0x20}},
        {CALG_SHA_384, 48, CKM_SHA384_RSA_PKCS, {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
                            0x05, 0x00, 0x04, 0x30}},
        {CALG_SHA_512, 64, CKM_SHA512_RSA_PKCS, {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
                            0x05, 0x00, 0x04, 0x40}},
    };
    for (const DigestInfoPrefix& p : kPrefixes)
        if (p.algId == algId) return &p;
    return nullptr;
}

}  // namespace

KeyKind KindOf(EVP_PKEY* publicKey) {
    if (!publicKey) return KeyKind::Other;
    if (EVP_PKEY_is_a(publicKey, "RSA") == 1) return KeyKind::Rsa;
    if (EVP_PKEY_is_a(publicKey, "SM2") == 1) return KeyKind::Sm2;
    // An SM2 key may come as a plain EC key, in which case the group name decides.
    char group[64] = {};
    size_t size = 0;
    if (EVP_PKEY_is_a(publicKey, "EC") == 1 &&
        EVP_PKEY_get_utf8_string_param(publicKey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &size) == 1 &&
        OBJ_txt2nid(group) == NID_sm2)
        return KeyKind::Sm2;
    return KeyKind::Other;
}

DWORD SignatureRequestFor(KeyKind kind, ALG_ID algId, const Bytes& digest,
                          const std::optional<CK_MECHANISM_TYPE>& sm2Mechanism, SignatureRequest* out) {
    if (kind == KeyKind::Rsa) {
        const DigestInfoPrefix* prefix = PrefixOf(algId);
        // The digest length must match the algorithm's: for SHA-256, the 19 prefix bytes followed
        // by the 32-byte digest give a 51-byte input.
        if (!prefix || digest.size() != prefix->digestSize) return static_cast<DWORD>(NTE_BAD_ALGID);
        out->mechanism = CKM_RSA_PKCS;
        out->hashingMechanism = prefix->hashingMechanism;
        out->input = prefix->prefix;
        out->input.insert(out->input.end(), digest.begin(), digest.end());
        return ERROR_SUCCESS;
    }
    // Every condition must hold, so an SM2 key on a module with no configured mechanism falls
    // through to NTE_BAD_ALGID.
    if (kind == KeyKind::Sm2 && algId == CALG_SM3 && sm2Mechanism && digest.size() == kSm2Half) {
        out->mechanism = *sm2Mechanism;
        out->input = digest;
        return ERROR_SUCCESS;
    }
    return static_cast<DWORD>(NTE_BAD_ALGID);
}

DWORD ToInterfaceForm(KeyKind kind, Bytes* signature) {
    if (kind == KeyKind::Sm2) {
        if (signature->size() != 2 * kSm2Half) return static_cast<DWORD>(NTE_FAIL);
        // A 64-byte r || s becomes r reversed followed by s reversed, each in place; the two
        // halves keep their order.
        std::reverse(signature->begin(), signature->begin() + kSm2Half);
        std::reverse(signature->begin() + kSm2Half, signature->end());
        return ERROR_SUCCESS;
    }
    std::reverse(signature->begin(), signature->end());
    return ERROR_SUCCESS;
}

}  // namespace npq::pkcs11
