// The module does not link the crypto library on Windows: the system's providers hash and sign.
// The agent's set-up and release calls keep their place in its lifetime and do nothing here.
#include "pal/crypto_library.h"

namespace pal {
void OpenSSLAddAllDigests() {}
void CryptoCleanupAllExData() {}
void ErrFreeStrings() {}
void EvpCleanup() {}
}  // namespace pal
