// What the signer's identity value Z of SM2 (GM/T 0003.2) hashes, without the hash itself, so that
// every SM2 provider of ours, whatever its crypto library, folds in the same Z:
//   Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA)
// with ENTL the bit length of ID as two bytes, big-endian, and every coordinate 32 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace npq::sm2 {

// The identity every SM2 signature of our providers is made under.
inline constexpr char kDefaultIdentity[] = "1234567812345678";
inline constexpr std::size_t kCoordinateSize = 32;

// ENTL || ID || a || b || xG || yG || xA || yA for the public point (x, y), each kCoordinateSize
// bytes, big-endian.
std::vector<std::uint8_t> IdentityInput(const std::uint8_t* x, const std::uint8_t* y);

}  // namespace npq::sm2
