// Owners of the handles the certificate services acquire, so that every path releases them.
// Internal to certs/.
#pragma once

#include <cstring>
#include <memory>
#include <utility>

#include "resources/status_codes.h"
#include "pal/wincrypt_cert.h"
#include "pal/wincrypt_prov.h"

namespace certs {

// The thread's last error after a failed call, as a status code (0 stays 0).
inline HRESULT LastErrorStatus() { return StatusFromError(GetLastError()); }

// Whether the encoded issuer name equals the encoded subject name byte for byte: the test by which
// the chain import tells a root from a certificate for the "CA" store.
inline bool IsSelfIssued(PCCERT_CONTEXT cert) {
    const CERT_INFO* info = cert->pCertInfo;
    return info->Issuer.cbData == info->Subject.cbData &&
           (info->Subject.cbData == 0 || std::memcmp(info->Issuer.pbData, info->Subject.pbData, info->Subject.cbData) == 0);
}

struct CertContextDeleter {
    void operator()(PCCERT_CONTEXT p) const { CertFreeCertificateContext(p); }
};
using CertContextPtr = std::unique_ptr<const CERT_CONTEXT, CertContextDeleter>;

struct CertStoreDeleter {
    void operator()(void* p) const { CertCloseStore(p, 0); }
};
using CertStorePtr = std::unique_ptr<void, CertStoreDeleter>;

// A provider or key handle (integers, not pointers); 0 is never a valid handle.
// Release is the function itself, whatever its calling convention (stdcall on i686 Windows).
template <typename Handle, auto Release>
class ScopedCryptHandle {
public:
    ScopedCryptHandle() = default;
    ~ScopedCryptHandle() { reset(); }
    ScopedCryptHandle(const ScopedCryptHandle&) = delete;
    ScopedCryptHandle& operator=(const ScopedCryptHandle&) = delete;

    Handle get() const { return m_handle; }
    // For the out-parameter of an acquiring call; releases what was held.
    Handle* put() {
        reset();
        return &m_handle;
    }
    void reset() {
        if (m_handle) Release(std::exchange(m_handle, Handle{}));
    }

private:
    Handle m_handle{};
};

inline BOOL WINAPI ReleaseProvider(HCRYPTPROV hProv) { return CryptReleaseContext(hProv, 0); }
using ScopedProvider = ScopedCryptHandle<HCRYPTPROV, ReleaseProvider>;
using ScopedKey = ScopedCryptHandle<HCRYPTKEY, CryptDestroyKey>;

}  // namespace certs
