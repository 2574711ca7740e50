#include "providers/sm2_soft/sm2_identity.h"

#include <openssl/core_names.h>

#include <array>
#include <cstring>

namespace npq::sm2 {
namespace {

using Coordinate = std::array<BYTE, kCoordinateSize>;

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
    const std::vector<std::uint8_t> input = IdentityInput(x.data(), y.data());
    npq::soft::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned int size = 0;
    z->resize(EVP_MAX_MD_SIZE);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), npq::soft::FetchedDigest(EVP_sm3()), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), input.data(), input.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), z->data(), &size) == 1;
    z->resize(ok ? size : 0);
    return ok;
}

}  // namespace npq::sm2
