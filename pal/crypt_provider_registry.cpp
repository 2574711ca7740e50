// The provider registry: enumeration and registration of providers in the machine hive.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "pal/crypt_provider_modules.h"
#include "pal/registry.h"
#include "pal/unicode.h"
#include "pal/wincrypt_prov.h"

using pal::csp::kProviderRegistryPath;

namespace {

// Closes the wrapped key on every return path, so early error returns leave no key open.
struct KeyCloser {
    void operator()(HKEY__* key) const { RegCloseKey(key); }
};
using KeyPtr = std::unique_ptr<HKEY__, KeyCloser>;

// Name limit in UTF-16 units; the enumeration buffer adds one for the terminator, and
// ValidProviderName enforces the same bound on registration.
constexpr DWORD kMaxNameUnits = 255;

// Reopens the provider root on each call; a missing root reads as an empty list, so index 0
// already returns ERROR_NO_MORE_ITEMS. The type is read before the name buffer is checked, so
// *provType is set even when ERROR_MORE_DATA follows.
DWORD EnumProvider(DWORD index, DWORD* provType, LPWSTR name, DWORD* nameBytes) {
    HKEY raw = nullptr;
    LONG err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProviderRegistryPath, 0, KEY_READ, &raw);
    if (err == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return ERROR_NO_MORE_ITEMS;
    if (err != ERROR_SUCCESS) return static_cast<DWORD>(err);
    KeyPtr root(raw);

    WCHAR found[kMaxNameUnits + 1] = {};
    DWORD units = kMaxNameUnits + 1;
    err = RegEnumKeyExW(root.get(), index, found, &units, nullptr, nullptr, nullptr, nullptr);
    if (err != ERROR_SUCCESS) return static_cast<DWORD>(err);

    if (provType) {
        DWORD type = 0;
        DWORD valueType = 0;
        DWORD size = sizeof(type);
        if (RegOpenKeyExW(root.get(), found, 0, KEY_READ, &raw) != ERROR_SUCCESS)
            return static_cast<DWORD>(NTE_PROV_TYPE_ENTRY_BAD);
        KeyPtr key(raw);
        err = RegQueryValueExW(key.get(), W("Type"), nullptr, &valueType, reinterpret_cast<BYTE*>(&type), &size);
        if (err != ERROR_SUCCESS || valueType != REG_DWORD || size != sizeof(type))
            return static_cast<DWORD>(NTE_PROV_TYPE_ENTRY_BAD);
        *provType = type;
    }

    // Sizes are in bytes with the terminator: a 10-unit name needs 22 bytes, reported both for a
    // null buffer and for one that is too small.
    DWORD needed = (units + 1) * sizeof(WCHAR);
    if (!name) {
        *nameBytes = needed;
        return ERROR_SUCCESS;
    }
    if (*nameBytes < needed) {
        *nameBytes = needed;
        return ERROR_MORE_DATA;
    }
    pal_wcsncpy_s(name, units + 1, found);
    *nameBytes = needed;
    return ERROR_SUCCESS;
}

// Rejects null, empty, names with a backslash, which would create a nested key, and names longer
// than enumeration can return.
bool ValidProviderName(LPCWSTR name) {
    if (!name || !*name) return false;
    std::size_t n = 0;
    for (; name[n]; ++n)
        if (name[n] == u'\\') return false;
    return n <= kMaxNameUnits;
}

// The byte count includes the terminating null.
LONG SetStringValue(HKEY key, LPCWSTR valueName, const std::u16string& text) {
    return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

}  // namespace

BOOL CryptEnumProvidersW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                         LPWSTR szProvName, DWORD* pcbProvName) {
    DWORD err;
    // The last error is set on every path, including ERROR_SUCCESS on success.
    if (pdwReserved || !pcbProvName)
        err = ERROR_INVALID_PARAMETER;
    else if (dwFlags != 0)
        err = static_cast<DWORD>(NTE_BAD_FLAGS);
    else
        err = EnumProvider(dwIndex, pdwProvType, szProvName, pcbProvName);
    SetLastError(err);
    return err == ERROR_SUCCESS;
}

namespace pal {

LONG RegisterCryptProvider(LPCWSTR name, DWORD type, const std::string& modulePath) {
    if (!ValidProviderName(name) || modulePath.empty()) return ERROR_INVALID_PARAMETER;
    // MB_ERR_INVALID_CHARS makes a path with invalid UTF-8 fail the size query, so it is rejected.
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, modulePath.data(),
                                    static_cast<int>(modulePath.size()), nullptr, 0);
    if (units <= 0) return ERROR_INVALID_PARAMETER;
    std::u16string path(static_cast<std::size_t>(units), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, modulePath.data(), static_cast<int>(modulePath.size()),
                        path.data(), units);

    std::u16string keyPath = kProviderRegistryPath;
    keyPath += u'\\';
    keyPath += name;
    HKEY raw = nullptr;
    LONG err = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &raw, nullptr);
    if (err != ERROR_SUCCESS) return err;
    // The cache is cleared once the key exists and again after the values are written, dropping
    // any entry read while the writes were in progress.
    pal::csp::ForgetProviderRegistrations();
    KeyPtr key(raw);
    if ((err = SetStringValue(key.get(), W("Image Path"), path)) != ERROR_SUCCESS) return err;
    err = RegSetValueExW(key.get(), W("Type"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof(type));
    pal::csp::ForgetProviderRegistrations();
    return err;
}

LONG UnregisterCryptProvider(LPCWSTR name) {
    if (!ValidProviderName(name)) return ERROR_INVALID_PARAMETER;
    std::u16string keyPath = kProviderRegistryPath;
    keyPath += u'\\';
    keyPath += name;
    // Deletes the key with all its subkeys and values; the cache is cleared whatever the result.
    LONG err = RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath.c_str());
    pal::csp::ForgetProviderRegistrations();
    return err;
}

LONG RegisterShippedProviders(const std::string& moduleDir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An empty directory means the current one; making it absolute keeps the stored image paths
    // independent of any later working directory.
    fs::path dir = fs::absolute(moduleDir.empty() ? fs::path(".") : fs::path(moduleDir), ec);
    if (ec) return ERROR_PATH_NOT_FOUND;
    const std::pair<LPCWSTR, const char*> shipped[] = {
        {kRsaSoftProviderName, kRsaSoftModuleFile},
        {kSm2SoftProviderName, kSm2SoftModuleFile},
        {kTokenProviderName, kTokenModuleFile},
    };
    LONG first = ERROR_SUCCESS;
    for (const auto& [name, file] : shipped) {
        // Normalising removes dot segments, so an absolute '/cur/.' joined with a file name is
        // stored as '/cur/file'.
        fs::path module = (dir / file).lexically_normal();
        // Every module is registered with type PROV_RSA_FULL; a missing file yields
        // ERROR_FILE_NOT_FOUND without stopping the loop.
        LONG err = fs::is_regular_file(module, ec) ? RegisterCryptProvider(name, PROV_RSA_FULL, module.string())
                                                   : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        // Keeps the first failure while later entries are still attempted.
        if (first == ERROR_SUCCESS) first = err;
    }
    return first;
}

}  // namespace pal
