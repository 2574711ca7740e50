// An owned verification context of the system's RSA/AES provider, and owned hash and key handles.
#pragma once
#include <memory>

#include "pal/wincrypt_base.h"

namespace pal::win {

// The function's own type, so that a stdcall release is taken as it is on i686.
template <typename Handle, auto Release>
struct CryptHandle {
    Handle value = 0;
    CryptHandle() = default;
    CryptHandle(const CryptHandle&) = delete;
    CryptHandle& operator=(const CryptHandle&) = delete;
    ~CryptHandle() {
        if (value) Release(value);
    }
};

// Imported functions have no constant address; these local ones stand for them as arguments.
inline BOOL WINAPI ReleaseProvider(HCRYPTPROV prov) { return CryptReleaseContext(prov, 0); }
inline BOOL WINAPI DestroyHash(HCRYPTHASH hash) { return CryptDestroyHash(hash); }
inline BOOL WINAPI DestroyKey(HCRYPTKEY key) { return CryptDestroyKey(key); }
using ProviderHandle = CryptHandle<HCRYPTPROV, ReleaseProvider>;
using HashHandle = CryptHandle<HCRYPTHASH, DestroyHash>;
using KeyHandle = CryptHandle<HCRYPTKEY, DestroyKey>;

// A verification context (no key container) of the system's AES provider, which knows the SHA-2
// family as well as SHA-1 and MD5. FALSE with the provider's last error.
inline BOOL AcquireVerifyContext(ProviderHandle* prov) {
    return CryptAcquireContextW(&prov->value, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT);
}

}  // namespace pal::win
