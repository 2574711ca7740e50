// The machine hive's settings for the token provider, all optional, below
// HKEY_LOCAL_MACHINE\SOFTWARE\npQuarvex\TokenModules.
#pragma once

#include <p11-kit/pkcs11.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace npq::pkcs11 {

// The absolute module paths of the value "Modules" (REG_MULTI_SZ), in their order; empty when the
// value is absent, of another type or lists nothing. When not empty they replace p11-kit's modules.
std::vector<std::string> ConfiguredModulePaths();

// The maker's own SM2 signing mechanism of a module: the REG_DWORD "Sm2Mechanism" of the subkey
// named by the module's file name (e.g. "libsofthsm2.so"); nullopt when there is none.
std::optional<CK_MECHANISM_TYPE> ConfiguredSm2Mechanism(const std::string& moduleFileName);

// How long a login on a token lasts in this process. "IdleLogoutSeconds" (REG_DWORD, default 300)
// ends it once no signature was made for that long (0: right after each signature);
// "PinForEverySignature" (REG_DWORD, not 0) ends it after every signature. A key that wants its
// PIN for each signature (CKA_ALWAYS_AUTHENTICATE) asks for it anyway.
struct LoginPolicy {
    std::chrono::seconds idle{300};
    bool everySignature = false;
};
LoginPolicy ConfiguredLoginPolicy();

}  // namespace npq::pkcs11
