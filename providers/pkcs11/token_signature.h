// What a token signs for a hash object and how its answer becomes the interface's signature.
#pragma once

#include <openssl/evp.h>

#include <optional>

#include "pal/wincrypt_base.h"
#include "providers/pkcs11/token_modules.h"
#include "providers/soft/secret_bytes.h"

namespace npq::pkcs11 {

enum class KeyKind { Rsa, Sm2, Other };

// The kind of a certificate's public key; an EC key on the SM2 curve is SM2.
KeyKind KindOf(EVP_PKEY* publicKey);

struct SignatureRequest {
    CK_MECHANISM_TYPE mechanism = 0;
    npq::soft::Bytes input;  // what C_Sign signs
    // RSA: the mechanism that hashes on the token (CKM_SHA256_RSA_PKCS...), for a key that does
    // not allow the raw one, and the data it hashes; 0 when the data is not known (a hash value
    // that was set rather than computed).
    CK_MECHANISM_TYPE hashingMechanism = 0;
    npq::soft::Bytes data;
};

// RSA: CKM_RSA_PKCS over the DigestInfo of the digest (SHA-1 and SHA-2 only), with the hashing
// mechanism of the same digest beside it. SM2: the module's own mechanism over e = SM3(Z || M),
// the digest as the hash object made it. NTE_BAD_ALGID for a hash the key cannot sign or an SM2
// key on a module without a configured mechanism.
DWORD SignatureRequestFor(KeyKind kind, ALG_ID algId, const npq::soft::Bytes& digest,
                          const std::optional<CK_MECHANISM_TYPE>& sm2Mechanism, SignatureRequest* out);

// The token's signature (most significant byte first; SM2 as r || s) in the interface's form:
// RSA reversed as a whole, SM2 each 32-byte half reversed. NTE_FAIL for an SM2 answer that is not
// 64 bytes.
DWORD ToInterfaceForm(KeyKind kind, npq::soft::Bytes* signature);

}  // namespace npq::pkcs11
