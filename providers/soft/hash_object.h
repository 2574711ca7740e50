// The hash objects of the providers: the data, value and signature protocol around a HashState,
// the same for every provider whatever holds its keys.
#pragma once

#include <functional>
#include <memory>
#include <new>

#include "providers/provider_interface.h"
#include "providers/soft/soft_algorithm.h"

namespace npq::soft {

// No exception leaves an entry: an allocation failure becomes NTE_NO_MEMORY.
template <typename Body>
uint32_t Guard(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return static_cast<uint32_t>(NTE_NO_MEMORY);
    } catch (...) {
        return static_cast<uint32_t>(NTE_FAIL);
    }
}

class HashObject {
public:
    HashObject(ALG_ID algId, std::unique_ptr<HashState> state) : algId_(algId), state_(std::move(state)) {}

    ALG_ID AlgId() const { return algId_; }
    HashState& State() const { return *state_; }
    // True once HP_HASHVAL was set: the digest to sign is no longer the data's.
    bool ValueSet() const { return valueSet_; }
    // HashData: NTE_BAD_HASH_STATE once the value has been read, set or signed.
    DWORD AddData(const BYTE* data, DWORD size, DWORD flags);
    // HP_ALGID, HP_HASHSIZE and HP_HASHVAL under the size protocol; a size query does not end the data.
    DWORD GetParam(DWORD param, BYTE* data, DWORD* size, DWORD flags);
    // HP_HASHVAL: the digest to sign from now on.
    DWORD SetParam(DWORD param, const BYTE* data, DWORD size, DWORD flags);

    // The digest the key of keySpec signs: the value set, else the data's; ends the data.
    DWORD DigestFor(DWORD keySpec, Bytes* digest);
    // SignHash's size protocol: a size query signs already (through sign, which calls DigestFor)
    // and the call with the buffer hands out that signature; the next call signs anew.
    using Signer = std::function<DWORD(Bytes* signature)>;
    DWORD Sign(DWORD keySpec, DWORD flags, BYTE* data, DWORD* size, const Signer& sign);

private:
    ALG_ID algId_;
    std::unique_ptr<HashState> state_;
    bool closed_ = false;  // no more data once the value has been read, set or signed
    bool valueSet_ = false;
    Bytes value_;          // the value set with HP_HASHVAL
    DWORD signedSpec_ = 0;  // the signature of the last size query, handed out by the next call
    Bytes signature_;
};

// The hash entries of a provider table whose hash handles are HashObjects.
uint32_t HashObjectData(NPQ_PROV_CTX, NPQ_PROV_HASH hash, const uint8_t* data, uint32_t size, uint32_t flags);
uint32_t HashObjectGetParam(NPQ_PROV_CTX, NPQ_PROV_HASH hash, uint32_t param, uint8_t* data, uint32_t* size,
                            uint32_t flags);
uint32_t HashObjectSetParam(NPQ_PROV_CTX, NPQ_PROV_HASH hash, uint32_t param, const uint8_t* data, uint32_t size,
                            uint32_t flags);
uint32_t HashObjectDestroy(NPQ_PROV_CTX, NPQ_PROV_HASH hash);

}  // namespace npq::soft
