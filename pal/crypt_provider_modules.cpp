#include "pal/crypt_provider_modules.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "pal/provider_host.h"
#include "pal/registry.h"
#include "pal/unicode.h"
#include "pal/wincrypt_prov.h"

namespace pal::csp {

const WCHAR* const kProviderRegistryPath = W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider");

namespace {

// The size a module's table must have at least: every entry of this version.
constexpr std::uint32_t kMinTableSize = sizeof(NPQ_PROVIDER_FUNCTIONS);

struct KeyCloser {
    void operator()(HKEY__* key) const { RegCloseKey(key); }
};
using KeyPtr = std::unique_ptr<HKEY__, KeyCloser>;

bool Utf16ToUtf8(const std::u16string& text, std::string* out) {
    if (text.empty()) {
        out->clear();
        return true;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) return false;
    out->assign(static_cast<std::size_t>(n), '\0');
    return WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out->data(), n,
                               nullptr, nullptr) == n;
}

bool TableUsable(const NPQ_PROVIDER_FUNCTIONS* f) {
    if (!f || f->cbSize < kMinTableSize || f->dwVersion != NPQ_PROVIDER_INTERFACE_VERSION) return false;
    // GenKey and ExportKey are optional; every other entry must be there.
    return f->AcquireContext && f->ReleaseContext && f->GetProvParam && f->ImportKey && f->GetUserKey &&
           f->GetKeyParam && f->SetKeyParam && f->DestroyKey && f->CreateHash && f->HashData &&
           f->GetHashParam && f->SetHashParam && f->DestroyHash && f->SignHash;
}

}  // namespace

namespace {

DWORD ReadRegistrationFromHive(LPCWSTR name, DWORD* type, std::string* imagePath) {
    HKEY raw = nullptr;
    LONG err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProviderRegistryPath, 0, KEY_READ, &raw);
    if (err == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return static_cast<DWORD>(NTE_KEYSET_NOT_DEF);
    if (err != ERROR_SUCCESS) return static_cast<DWORD>(err);
    KeyPtr root(raw);
    // A name with a backslash would reach below another provider's key.
    for (LPCWSTR p = name; *p; ++p)
        if (*p == u'\\') return static_cast<DWORD>(NTE_KEYSET_NOT_DEF);
    err = RegOpenKeyExW(root.get(), name, 0, KEY_READ, &raw);
    if (err == static_cast<LONG>(ERROR_FILE_NOT_FOUND) || err == static_cast<LONG>(ERROR_INVALID_PARAMETER))
        return static_cast<DWORD>(NTE_KEYSET_NOT_DEF);
    if (err != ERROR_SUCCESS) return static_cast<DWORD>(err);
    KeyPtr key(raw);

    DWORD valueType = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    err = RegQueryValueExW(key.get(), W("Type"), nullptr, &valueType, reinterpret_cast<BYTE*>(&value), &size);
    if (err != ERROR_SUCCESS || valueType != REG_DWORD || size != sizeof(value))
        return static_cast<DWORD>(NTE_PROV_TYPE_ENTRY_BAD);
    *type = value;

    size = 0;
    err = RegQueryValueExW(key.get(), W("Image Path"), nullptr, &valueType, nullptr, &size);
    if (err != ERROR_SUCCESS || (valueType != REG_SZ && valueType != REG_EXPAND_SZ) || size < sizeof(WCHAR))
        return static_cast<DWORD>(NTE_PROV_DLL_NOT_FOUND);
    std::u16string path(size / sizeof(WCHAR), u'\0');
    err = RegQueryValueExW(key.get(), W("Image Path"), nullptr, &valueType, reinterpret_cast<BYTE*>(path.data()),
                           &size);
    if (err != ERROR_SUCCESS) return static_cast<DWORD>(NTE_PROV_DLL_NOT_FOUND);
    path.resize(size / sizeof(WCHAR));
    while (!path.empty() && path.back() == u'\0') path.pop_back();
    if (path.empty() || !Utf16ToUtf8(path, imagePath)) return static_cast<DWORD>(NTE_PROV_DLL_NOT_FOUND);
    return ERROR_SUCCESS;
}

// Registrations read before, by machine hive path and provider name; each serves only while the
// hive file is unchanged, so an acquire of a known provider costs one stat() and no SQL.
struct KnownRegistration {
    HiveFileId file;
    DWORD type = 0;
    std::string imagePath;
};
struct RegistrationCache {
    std::mutex mutex;
    std::map<std::pair<std::string, std::u16string>, KnownRegistration> entries;
};

RegistrationCache& Registrations() {
    static auto* cache = new RegistrationCache;  // never destroyed, like the loaded modules
    return *cache;
}

}  // namespace

DWORD ReadProviderRegistration(LPCWSTR name, DWORD* type, std::string* imagePath) {
    std::string hivePath = MachineHivePath();
    HiveFileId before = StatHiveFile(hivePath);
    RegistrationCache& cache = Registrations();
    auto key = std::make_pair(hivePath, std::u16string(name));
    {
        std::lock_guard lock(cache.mutex);
        auto found = cache.entries.find(key);
        if (found != cache.entries.end()) {
            if (before.exists && found->second.file == before) {
                *type = found->second.type;
                *imagePath = found->second.imagePath;
                return ERROR_SUCCESS;
            }
            cache.entries.erase(found);
        }
    }
    DWORD err = ReadRegistrationFromHive(name, type, imagePath);
    // Kept only when the file did not change while it was read.
    if (err == ERROR_SUCCESS && before.exists && StatHiveFile(hivePath) == before) {
        std::lock_guard lock(cache.mutex);
        if (cache.entries.size() > 64) cache.entries.clear();
        cache.entries[key] = KnownRegistration{before, *type, *imagePath};
    }
    return err;
}

void ForgetProviderRegistrations() {
    RegistrationCache& cache = Registrations();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
}

DWORD LoadProviderModule(const std::string& path, const ProviderModule** module) {
    // Never destroyed: modules stay loaded for the life of the process.
    static auto* mutex = new std::mutex;
    static auto* loaded = new std::map<std::string, std::unique_ptr<ProviderModule>>;

    std::lock_guard lock(*mutex);
    auto found = loaded->find(path);
    if (found != loaded->end()) {
        *module = found->second.get();
        return ERROR_SUCCESS;
    }
    // RTLD_LOCAL keeps each module's own copies of shared code apart from the host's.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return static_cast<DWORD>(NTE_PROV_DLL_NOT_FOUND);
    auto entry = reinterpret_cast<NPQ_PFN_GET_PROVIDER_FUNCTIONS>(dlsym(library, NPQ_PROVIDER_ENTRY_NAME));
    const NPQ_PROVIDER_FUNCTIONS* functions = entry ? entry(NPQ_PROVIDER_INTERFACE_VERSION) : nullptr;
    if (!TableUsable(functions)) {
        dlclose(library);
        return static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL);
    }
    // The services are optional: a module without the entry never asks for them.
    if (auto setHost = reinterpret_cast<NPQ_PFN_SET_PROVIDER_HOST>(dlsym(library, NPQ_PROVIDER_HOST_ENTRY_NAME)))
        ConnectProviderHost(setHost);
    auto made = std::make_unique<ProviderModule>();
    made->path = path;
    made->functions = functions;
    *module = made.get();
    loaded->emplace(path, std::move(made));
    return ERROR_SUCCESS;
}

}  // namespace pal::csp
