// Owners of the pal/ handles npq-cert opens: each is released on every path.
#pragma once

#include <utility>

#include "pal/wincrypt_cert.h"
#include "pal/wincrypt_prov.h"

namespace npqcert {

// A move-only owner of one handle: Release runs on the held handle when it is replaced or the
// owner is destroyed, and Null marks the empty state, which is never released.
template <typename Handle, auto Release, Handle Null>
class Owned {
public:
    Owned() = default;
    explicit Owned(Handle handle) : m_handle(handle) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : m_handle(std::exchange(other.m_handle, Null)) {}
    Owned& operator=(Owned&& other) noexcept {
        // Self-move is skipped; otherwise the old handle is released and the other's taken.
        if (this != &other) Reset(std::exchange(other.m_handle, Null));
        return *this;
    }
    ~Owned() { Reset(); }

    Handle Get() const { return m_handle; }
    // Releases the current handle first, so passing Put() to an acquiring call never leaks one
    // held from an earlier call.
    Handle* Put() {
        Reset();
        return &m_handle;
    }
    // Gives up ownership without releasing; the caller must then free the handle.
    Handle Detach() { return std::exchange(m_handle, Null); }
    void Reset(Handle handle = Null) {
        if (m_handle != Null) Release(m_handle);
        m_handle = handle;
    }
    explicit operator bool() const { return m_handle != Null; }

private:
    Handle m_handle = Null;
};

// Adapters that fix the extra flag arguments at 0 so each release fits the one-argument Release
// shape.
inline void CloseStore(HCERTSTORE store) { CertCloseStore(store, 0); }
inline void FreeCertificate(PCCERT_CONTEXT context) { CertFreeCertificateContext(context); }
inline void ReleaseProvider(HCRYPTPROV provider) { CryptReleaseContext(provider, 0); }
inline void DestroyKey(HCRYPTKEY key) { CryptDestroyKey(key); }

using StoreHandle = Owned<HCERTSTORE, CloseStore, nullptr>;
using CertificateHandle = Owned<PCCERT_CONTEXT, FreeCertificate, nullptr>;
using ProviderHandle = Owned<HCRYPTPROV, ReleaseProvider, HCRYPTPROV{0}>;
using KeyHandle = Owned<HCRYPTKEY, DestroyKey, HCRYPTKEY{0}>;

}  // namespace npqcert
