// What signing with an SM2 key needs besides the key itself, worked out once per key: its
// identity value Z and a signing context set up for it.
#pragma once

#include "providers/soft/ossl.h"

namespace npq::sm2 {

// Z of key (see ComputeIdentityValue); false when its public point cannot be read.
bool IdentityValueOf(EVP_PKEY* key, npq::soft::Bytes* z);
// A signing context for key, ready for EVP_PKEY_sign; null when OpenSSL cannot set one up.
npq::soft::EvpPkeyCtxPtr SigningContextOf(EVP_PKEY* key);

}  // namespace npq::sm2
