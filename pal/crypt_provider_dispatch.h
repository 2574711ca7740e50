// Helpers shared by the Crypt* calls that dispatch to provider modules.
#pragma once

#include <memory>
#include <mutex>

#include "pal/crypt_provider_handles.h"
#include "pal/wincrypt_prov.h"

namespace pal::csp {

// The last step of every call: sets the last error on failure (it is left alone on success, as
// Windows does) and returns the BOOL.
inline BOOL Report(DWORD err) {
    if (err != ERROR_SUCCESS) SetLastError(err);
    return err == ERROR_SUCCESS ? TRUE : FALSE;
}

constexpr DWORD kBadProvHandle = static_cast<DWORD>(NTE_BAD_UID);
constexpr DWORD kBadKeyOrHashHandle = ERROR_INVALID_HANDLE;

// Calls a module entry under the context's lock: Call(ctx, &NPQ_PROVIDER_FUNCTIONS::X, args...).
template <typename Fn, typename... Args>
DWORD Call(ContextObject& context, Fn NPQ_PROVIDER_FUNCTIONS::*entry, Args... args) {
    std::lock_guard lock(context.mutex);
    return (context.module->functions->*entry)(context.ctx, args...);
}

// Wraps a key the module handed out in a new handle; on failure the key is destroyed again.
DWORD IssueKeyHandle(const std::shared_ptr<ContextObject>& context, NPQ_PROV_KEY key, HCRYPTKEY* out);

}  // namespace pal::csp
