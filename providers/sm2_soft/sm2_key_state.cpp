// Each signature opens its container afresh, and the parse cache of the soft provider gives the
// same key object for the same container, so what is worked out from a key is kept by the key's
// address for the last few keys. Each entry holds a reference to its key: the address cannot come
// back as another key while the entry lives.
#include "providers/sm2_soft/sm2_key_state.h"

#include <mutex>

#include "providers/sm2_soft/sm2_identity.h"

namespace npq::sm2 {
namespace {

using npq::soft::Bytes;
using npq::soft::EvpPkeyCtxPtr;
using npq::soft::EvpPkeyPtr;

struct KeyState {
    EvpPkeyPtr key;
    bool hasIdentity = false;
    Bytes identity;
    EvpPkeyCtxPtr signing;  // copied for each signature: setting one up fetches the algorithm again
};
using KeyStates = npq::soft::RecentEntries<KeyState>;

// The entry of key, made when there is none; null when the key cannot be referenced. Under the
// entries' lock.
KeyState* StateOf(KeyStates& states, EVP_PKEY* key) {
    for (KeyState& state : states.entries)
        if (state.key.get() == key) return &state;
    if (EVP_PKEY_up_ref(key) != 1) return nullptr;
    KeyState& slot = states.Reuse();
    slot.key.reset(key);
    return &slot;
}

EvpPkeyCtxPtr NewSigningContext(EVP_PKEY* key) {
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return nullptr;
    return ctx;
}

}  // namespace

bool IdentityValueOf(EVP_PKEY* key, Bytes* z) {
    KeyStates& states = KeyStates::Instance();
    std::lock_guard<std::mutex> lock(states.lock);
    KeyState* state = StateOf(states, key);
    if (!state) return ComputeIdentityValue(key, z);
    if (!state->hasIdentity) {
        if (!ComputeIdentityValue(key, &state->identity)) return false;
        state->hasIdentity = true;
    }
    *z = state->identity;
    return true;
}

EvpPkeyCtxPtr SigningContextOf(EVP_PKEY* key) {
    KeyStates& states = KeyStates::Instance();
    std::lock_guard<std::mutex> lock(states.lock);
    KeyState* state = StateOf(states, key);
    if (!state) return NewSigningContext(key);
    if (!state->signing) state->signing = NewSigningContext(key);
    return state->signing ? EvpPkeyCtxPtr(EVP_PKEY_CTX_dup(state->signing.get())) : nullptr;
}

}  // namespace npq::sm2
