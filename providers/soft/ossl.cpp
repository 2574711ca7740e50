#include "providers/soft/ossl.h"

#include <cstring>
#include <limits>

namespace npq::soft {

EvpPkeyPtr ParsePkcs8(const BYTE* der, std::size_t size) {
    if (!der || size == 0 || size > static_cast<std::size_t>(std::numeric_limits<long>::max())) return nullptr;
    const unsigned char* p = der;
    Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(size)));
    if (!info || p != der + size) return nullptr;
    return EvpPkeyPtr(EVP_PKCS82PKEY(info.get()));
}

bool EncodePkcs8(EVP_PKEY* key, SecretBytes* out) {
    Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
    if (!info) return false;
    int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    if (size <= 0) return false;
    SecretBytes der(static_cast<std::size_t>(size));
    unsigned char* p = der.data();
    if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &p) != size) return false;
    out->Resize(der.size());
    std::memcpy(out->data(), der.data(), der.size());
    return true;
}

bool EncodePublicKey(EVP_PKEY* key, Bytes* out) {
    int size = i2d_PUBKEY(key, nullptr);
    if (size <= 0) return false;
    out->resize(static_cast<std::size_t>(size));
    unsigned char* p = out->data();
    return i2d_PUBKEY(key, &p) == size;
}

DWORD CopyOut(const BYTE* source, std::size_t size, BYTE* data, DWORD* dataSize) {
    if (size > std::numeric_limits<DWORD>::max()) return static_cast<DWORD>(NTE_BAD_LEN);
    auto needed = static_cast<DWORD>(size);
    if (!data) {
        *dataSize = needed;
        return ERROR_SUCCESS;
    }
    if (*dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, source, needed);
    *dataSize = needed;
    return ERROR_SUCCESS;
}

}  // namespace npq::soft
