#include "providers/sm2_soft/sm2_identity.h"

#include <openssl/core_names.h>

#include <array>
#include <cstring>
#include <initializer_list>

namespace npq::sm2 {
namespace {

using Coordinate = std::array<BYTE, 32>;

// The curve's constants (GM/T 0003.5), big-endian.
constexpr Coordinate kA = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC};
constexpr Coordinate kB = {0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
                           0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93};
constexpr Coordinate kGx = {0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
                            0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
constexpr Coordinate kGy = {0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
                            0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

bool ReadCoordinate(EVP_PKEY* key, const char* name, Coordinate* out) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return false;
    npq::soft::BignumPtr value(raw);
    return BN_bn2binpad(value.get(), out->data(), static_cast<int>(out->size())) == static_cast<int>(out->size());
}

// The encoded point (04 || x || y) comes straight from the key; the coordinates as numbers go
// through the provider's whole parameter export, several times the cost of the SM3 that follows,
// so they are asked for only when the key keeps its point compressed.
bool ReadPublicPoint(EVP_PKEY* key, Coordinate* x, Coordinate* y) {
    unsigned char point[1 + 2 * sizeof(Coordinate)];
    size_t size = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &size) == 1 &&
        size == sizeof(point) && point[0] == 0x04) {
        std::memcpy(x->data(), point + 1, x->size());
        std::memcpy(y->data(), point + 1 + x->size(), y->size());
        return true;
    }
    return ReadCoordinate(key, OSSL_PKEY_PARAM_EC_PUB_X, x) && ReadCoordinate(key, OSSL_PKEY_PARAM_EC_PUB_Y, y);
}

}  // namespace

bool ComputeIdentityValue(EVP_PKEY* key, npq::soft::Bytes* z) {
    Coordinate x{};
    Coordinate y{};
    if (!ReadPublicPoint(key, &x, &y)) return false;
    constexpr std::size_t kIdLength = sizeof(kDefaultIdentity) - 1;
    const BYTE entl[2] = {static_cast<BYTE>((kIdLength * 8) >> 8), static_cast<BYTE>((kIdLength * 8) & 0xFF)};
    npq::soft::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned int size = 0;
    z->resize(EVP_MAX_MD_SIZE);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), npq::soft::FetchedDigest(EVP_sm3()), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), entl, sizeof(entl)) == 1 &&
              EVP_DigestUpdate(ctx.get(), kDefaultIdentity, kIdLength) == 1;
    for (const Coordinate* part : std::initializer_list<const Coordinate*>{&kA, &kB, &kGx, &kGy, &x, &y})
        ok = ok && EVP_DigestUpdate(ctx.get(), part->data(), part->size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), z->data(), &size) == 1;
    z->resize(ok ? size : 0);
    return ok;
}

}  // namespace npq::sm2
