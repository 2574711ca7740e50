// SM2 signature verification (GB/T 32918.2) on the curve sm2p256v1, written here for the platform
// whose own providers know no SM2: the module may import only system libraries. It checks public
// data only, so it favours plain code over constant time.
#pragma once
#include <cstddef>

#include "pal/wincrypt_cert.h"

namespace pal::sm2 {

// The signer identity every SM2 signer here uses, as Z's ID (without a terminating zero).
constexpr char kSignerId[] = "1234567812345678";
constexpr std::size_t kSignerIdSize = sizeof kSignerId - 1;

// Checks signature r || s (64 bytes, each half most significant byte first) over data with an SM2
// public key x || y (64 bytes, the same order): e = SM3(Z || data), Z from kSignerId.
// S_OK when it verifies; NTE_BAD_PUBLIC_KEY when the point is not on the curve; NTE_BAD_SIGNATURE
// otherwise (r or s outside [1, n-1] included).
HRESULT VerifyWithPoint(const BYTE* publicKey, const BYTE* data, std::size_t size, const BYTE* signature);

// The same with the key of a certificate's SubjectPublicKeyInfo: the algorithm id-ecPublicKey with
// the curve sm2p256v1 as its parameter, or the SM2 identifier itself, and the key an uncompressed
// point 04 || x || y. NTE_BAD_PUBLIC_KEY for any other key; NTE_BAD_SIGNATURE for a signature
// that is not 64 bytes.
HRESULT VerifyWithKeyInfo(const CERT_PUBLIC_KEY_INFO& keyInfo, const BYTE* data, std::size_t size,
                          const BYTE* signature, std::size_t signatureSize);

}  // namespace pal::sm2
