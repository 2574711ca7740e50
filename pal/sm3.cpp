// SM3 as GB/T 32905 describes it: Merkle-Damgard over 512-bit blocks, the message padded with a 1
// bit, zeros and its 64-bit length in bits, every word big-endian.
#include "pal/sm3.h"

#include <algorithm>
#include <cstring>

namespace pal {
namespace {

// The shift count is masked, and 0 is handled apart because x >> 32 would be undefined; Rotl(t, j)
// in the rounds passes j up to 63, so it rotates by j mod 32.
std::uint32_t Rotl(std::uint32_t x, unsigned n) {
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}
std::uint32_t P0(std::uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
std::uint32_t P1(std::uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }

std::uint32_t LoadBe(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

Sm3::Sm3()
    : state_{0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600, 0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E} {}

// Expands the 64-byte block into 68 words w and 64 words w1 = w[j] ^ w[j+4]. It then runs 64
// rounds on a copy of the state and XORs the result back into state_.
void Sm3::Compress(const std::uint8_t* block) {
    std::uint32_t w[68];
    std::uint32_t w1[64];
    for (int j = 0; j < 16; ++j) w[j] = LoadBe(block + 4 * j);
    for (int j = 16; j < 68; ++j)
        w[j] = P1(w[j - 16] ^ w[j - 9] ^ Rotl(w[j - 3], 15)) ^ Rotl(w[j - 13], 7) ^ w[j - 6];
    for (int j = 0; j < 64; ++j) w1[j] = w[j] ^ w[j + 4];

    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (unsigned j = 0; j < 64; ++j) {
        // From round 16 on, the constant changes and ff and gg switch from plain XOR to majority
        // and choice.
        const std::uint32_t t = j < 16 ? 0x79CC4519 : 0x7A879D8A;
        const std::uint32_t ss1 = Rotl(Rotl(a, 12) + e + Rotl(t, j), 7);
        const std::uint32_t ss2 = ss1 ^ Rotl(a, 12);
        const std::uint32_t ff = j < 16 ? a ^ b ^ c : (a & b) | (a & c) | (b & c);
        const std::uint32_t gg = j < 16 ? e ^ f ^ g : (e & f) | (~e & g);
        const std::uint32_t tt1 = ff + d + ss2 + w1[j];
        const std::uint32_t tt2 = gg + h + ss1 + w[j];
        d = c;
        c = Rotl(b, 9);
        b = a;
        a = tt1;
        h = g;
        g = Rotl(f, 19);
        f = e;
        e = P0(tt2);
    }
    const std::uint32_t next[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) state_[i] ^= next[i];
}

// Bytes collect in block_, and each full 64 bytes is compressed at once, so at most 63 bytes stay
// buffered between calls.
void Sm3::Update(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    totalBytes_ += size;
    while (size > 0) {
        const std::size_t take = std::min(size, block_.size() - blockSize_);
        std::memcpy(block_.data() + blockSize_, p, take);
        blockSize_ += take;
        p += take;
        size -= take;
        if (blockSize_ == block_.size()) {
            Compress(block_.data());
            blockSize_ = 0;
        }
    }
}

Sm3::Digest Sm3::Final() {
    // The bit length is taken first because the padding below goes through Update, which adds to
    // totalBytes_.
    const std::uint64_t bits = totalBytes_ * 8;
    const std::uint8_t one = 0x80;
    Update(&one, 1);
    const std::uint8_t zero = 0;
    while (blockSize_ != 56) Update(&zero, 1);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Update(length, sizeof length);
    Digest out;
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
    return out;
}

}  // namespace pal
