// A hash object over one OpenSSL digest, the same for every key: the plain hash objects.
#pragma once

#include "providers/soft/soft_algorithm.h"

namespace npq::soft {

class DigestHash : public HashState {
public:
    // Null when the digest cannot be set up.
    static std::unique_ptr<DigestHash> Create(const EVP_MD* md);

    DWORD Size() const override { return static_cast<DWORD>(EVP_MD_get_size(md_)); }
    DWORD Update(const BYTE* data, std::size_t size) override;
    DWORD Value(Bytes* out) override;
    DWORD ValueForKey(DWORD, Bytes* out) override { return Value(out); }

private:
    explicit DigestHash(const EVP_MD* md) : md_(md) {}
    const EVP_MD* md_;
    EvpMdCtxPtr ctx_;
    bool done_ = false;
    Bytes value_;
};

}  // namespace npq::soft
