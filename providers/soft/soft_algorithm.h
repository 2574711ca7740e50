// What differs between the software providers: key algorithm, hash objects and signature form.
#pragma once

#include <functional>
#include <memory>

#include "providers/soft/ossl.h"

namespace npq::soft {

// The public key of the container's key of a key spec, or null when the container has none.
using KeyLookup = std::function<EvpPkeyPtr(DWORD keySpec)>;

class HashState {
public:
    virtual ~HashState() = default;
    virtual DWORD Size() const = 0;
    virtual DWORD Update(const BYTE* data, std::size_t size) = 0;
    // The digest HP_HASHVAL reports. Ends the data; may be asked again.
    virtual DWORD Value(Bytes* out) = 0;
    // The digest that the key of keySpec signs. Ends the data; may be asked again.
    virtual DWORD ValueForKey(DWORD keySpec, Bytes* out) = 0;
};

class Algorithm {
public:
    virtual ~Algorithm() = default;
    // True for a private key this provider can hold.
    virtual bool AcceptsKey(EVP_PKEY* key) const = 0;
    // A new key pair; flags as CryptGenKey's (upper 16 bits: size in bits, 0 for the default).
    virtual DWORD GenerateKey(DWORD flags, EvpPkeyPtr* out) const = 0;
    // NTE_BAD_ALGID for an algorithm the provider lacks. keys gives the container's keys at
    // creation (a verification context has none).
    virtual DWORD CreateHash(ALG_ID algId, const KeyLookup& keys, std::unique_ptr<HashState>* out) const = 0;
    // Signs a digest made by a hash object of algId; the signature least significant byte first.
    virtual DWORD Sign(EVP_PKEY* key, ALG_ID algId, const Bytes& digest, Bytes* signature) const = 0;
};

}  // namespace npq::soft
