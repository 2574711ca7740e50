// The signer's identity value Z of SM2 (GM/T 0003.2):
//   Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA)
// with ENTL the bit length of ID as two bytes, big-endian, and every coordinate 32 bytes.
#pragma once

#include "providers/soft/ossl.h"

namespace npq::sm2 {

// The identity every SM2 signature of this provider is made under.
inline constexpr char kDefaultIdentity[] = "1234567812345678";

// Z for the public key of key (an SM2 key); false when the key's coordinates cannot be read.
bool ComputeIdentityValue(EVP_PKEY* key, npq::soft::Bytes* z);

}  // namespace npq::sm2
