// Hashing through a provider, shared by the RSA and SM2 signature paths.
#include <algorithm>

#include "pal/wincrypt_prov.h"
#include "signing/signing_internal.h"

namespace signing {

namespace {
// The provider is fed at most this much in one call.
constexpr DWORD kHashPiece = 16384;
}  // namespace

HRESULT FailedCallStatus() {
    const HRESULT hr = certs::LastErrorStatus();
    return FAILED(hr) ? hr : E_FAIL;
}

BOOL HashDataInPieces(HCRYPTHASH hHash, const BYTE* pbData, DWORD cbData) {
    for (DWORD fed = 0; fed < cbData;) {
        const DWORD piece = std::min(kHashPiece, cbData - fed);
        if (!CryptHashData(hHash, pbData + fed, piece, 0)) return FALSE;
        fed += piece;
    }
    return TRUE;
}

}  // namespace signing
