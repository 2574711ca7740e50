#include "pal/crypto_library.h"

#include <openssl/crypto.h>

namespace pal {

void OpenSSLAddAllDigests() { OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr); }

// OpenSSL 3 turned CRYPTO_cleanup_all_ex_data, ERR_free_strings and EVP_cleanup into no-ops;
// OPENSSL_cleanup would end the library for the whole process, so it is not called here.
void CryptoCleanupAllExData() {}
void ErrFreeStrings() {}
void EvpCleanup() {}

}  // namespace pal
