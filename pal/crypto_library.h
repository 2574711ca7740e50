// The crypto library's global set-up and release. In OpenSSL 3 digests load on demand and the
// library frees its tables at process exit; the release calls are kept for their place in the
// agent's lifetime but must not pull the tables from under another agent in the same process.
#pragma once

namespace pal {
void OpenSSLAddAllDigests();
void CryptoCleanupAllExData();
void ErrFreeStrings();
void EvpCleanup();
}  // namespace pal
