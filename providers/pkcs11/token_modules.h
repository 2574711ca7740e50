// The PKCS#11 modules this process signs with: p11-kit's registered modules, or the machine
// hive's "Modules" list in their place.
#pragma once

#include <p11-kit/pkcs11.h>

#include <optional>
#include <string>
#include <vector>

#include "pal/types.h"

namespace npq::pkcs11 {

struct TokenModule {
    CK_FUNCTION_LIST* functions = nullptr;
    std::string path;                                 // the module's file as loaded
    std::optional<CK_MECHANISM_TYPE> sm2Mechanism;    // the maker's SM2 signing mechanism, if configured
};

// The loaded and initialised modules, in a stable order. They are loaded once per process, at the
// first call (under a lock), and never finalised: a browser may still hold sessions of them in
// other plug-in instances, and finalising under it would close those. Modules whose p11-kit
// configuration marks them as trust policy sources hold no keys and are left out.
// Returns ERROR_SUCCESS with *modules set (static storage), or NTE_PROVIDER_DLL_FAIL when not a
// single module could be loaded and initialised.
DWORD LoadedModules(const std::vector<TokenModule>** modules);

}  // namespace npq::pkcs11
