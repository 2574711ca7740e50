// SM2 keys and SM3 through libgcrypt, for the Windows test provider: the private scalar of a
// PKCS#8 key as the Linux provider stores it, its public point, Z, and the bare 64-byte signature.
#pragma once

#include <gcrypt.h>

#include <array>
#include <memory>

#include "pal/wincrypt_base.h"
#include "providers/soft/secret_bytes.h"
#include "providers/sm2_soft/sm2_identity_input.h"

namespace npq::winsm2 {

using npq::soft::Bytes;
using Coordinate = std::array<BYTE, npq::sm2::kCoordinateSize>;

// Sets libgcrypt up once per process; false when the library is older than this code needs.
bool InitializeGcrypt();

// An SM3 computation; Final ends it and may be asked again.
class Sm3 {
public:
    // Null when libgcrypt cannot open SM3.
    static std::unique_ptr<Sm3> Create();
    ~Sm3();
    Sm3(const Sm3&) = delete;
    Sm3& operator=(const Sm3&) = delete;
    void Update(const BYTE* data, std::size_t size) { gcry_md_write(hd_, data, size); }
    Bytes Final();

private:
    explicit Sm3(gcry_md_hd_t hd) : hd_(hd) {}
    gcry_md_hd_t hd_;
};

class Sm2Key {
public:
    // The key of a PKCS#8 PrivateKeyInfo of an SM2 key (id-ecPublicKey or SM2 with the SM2 curve);
    // null for anything else.
    static std::unique_ptr<Sm2Key> FromPkcs8(const BYTE* der, std::size_t size);

    // Z of this key's public point; empty when SM3 cannot be opened.
    Bytes IdentityValue() const;
    // Signs the digest e = SM3(Z || M): r then s, each 32 bytes least significant byte first.
    // NTE_FAIL when libgcrypt refuses.
    DWORD Sign(const Bytes& digest, Bytes* signature) const;

private:
    Sm2Key() = default;
    npq::soft::SecretBytes d_;
    Coordinate x_{};
    Coordinate y_{};
};

}  // namespace npq::winsm2
