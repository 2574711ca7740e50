// SM3, the hash of the SM2 signature scheme (GB/T 32905), for the platform that has none of its own.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace pal {

class Sm3 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sm3();
    // Appends size bytes of data (data may be null when size is 0).
    void Update(const void* data, std::size_t size);
    // The digest of everything appended; the object is spent afterwards.
    Digest Final();

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

}  // namespace pal
