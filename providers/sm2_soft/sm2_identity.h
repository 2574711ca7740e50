// The signer's identity value Z of SM2 (see sm2_identity_input.h) through OpenSSL.
#pragma once

#include "providers/soft/ossl.h"
#include "providers/sm2_soft/sm2_identity_input.h"

namespace npq::sm2 {

// Z for the public key of key (an SM2 key); false when the key's coordinates cannot be read.
bool ComputeIdentityValue(EVP_PKEY* key, npq::soft::Bytes* z);

}  // namespace npq::sm2
