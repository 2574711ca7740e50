// The crypto library's digest for a CryptoAPI hash algorithm id, shared by the software RSA
// provider and the signature check, so that both hash with the same table. Kept apart from the
// encoder's header, whose structure names clash with OpenSSL's.
#pragma once

#include "pal/wincrypt_base.h"

struct evp_md_st;  // OpenSSL's EVP_MD

namespace pal {

// CALG_MD5, CALG_SHA1, CALG_SHA_256, CALG_SHA_384 and CALG_SHA_512; null for any other id.
const evp_md_st* DigestForAlgId(ALG_ID algId);

}  // namespace pal
