// Provider registrations in the machine hive and the modules they name.
#pragma once

#include <string>

#include "pal/crypt_provider_handles.h"

namespace pal::csp {

// "SOFTWARE\Microsoft\Cryptography\Defaults\Provider", below HKEY_LOCAL_MACHINE.
extern const WCHAR* const kProviderRegistryPath;

// Reads the registration of a provider name. Returns 0, NTE_KEYSET_NOT_DEF for a name that is not
// registered, NTE_PROV_TYPE_ENTRY_BAD for a missing or malformed "Type", NTE_PROV_DLL_NOT_FOUND
// for a missing or empty "Image Path", or a registry error.
// A registration read before is served again without reading the hive while the hive file is
// unchanged.
DWORD ReadProviderRegistration(LPCWSTR name, DWORD* type, std::string* imagePath);
// Drops remembered registrations; called when this process changes one.
void ForgetProviderRegistrations();

// Loads the module at path once and keeps it. Returns 0, NTE_PROV_DLL_NOT_FOUND when it cannot be
// loaded, NTE_PROVIDER_DLL_FAIL when it has no entry or a table of another version or size.
// A module that exports NPQ_PROVIDER_HOST_ENTRY_NAME is handed the process's services (or null)
// before it can be used, and every later change of them (pal/provider_host.h).
DWORD LoadProviderModule(const std::string& path, const ProviderModule** module);

}  // namespace pal::csp
