#include "providers/pkcs11/token_modules.h"

#include <p11-kit/p11-kit.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "pal/wincrypt_prov.h"
#include "providers/pkcs11/token_settings.h"

namespace npq::pkcs11 {
namespace {

struct FreeText {
    void operator()(char* p) const { std::free(p); }
};
using TextPtr = std::unique_ptr<char, FreeText>;

// p11-kit's failure callback: a module that does not initialise is released and left out.
void ReleaseFailed(void* module) { p11_kit_module_release(static_cast<CK_FUNCTION_LIST*>(module)); }

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsTrustPolicyModule(CK_FUNCTION_LIST* module) {
    TextPtr option(p11_kit_config_option(module, "trust-policy"));
    if (!option) return false;
    return std::strcmp(option.get(), "yes") == 0 || std::strcmp(option.get(), "true") == 0;
}

TokenModule Describe(CK_FUNCTION_LIST* functions, const std::string& fallbackPath) {
    TokenModule module;
    module.functions = functions;
    TextPtr file(p11_kit_module_get_filename(functions));
    module.path = file ? file.get() : fallbackPath;
    module.sm2Mechanism = ConfiguredSm2Mechanism(FileNameOf(module.path));
    return module;
}

// The hive's list: each module loaded by its path; one that fails is left out.
void LoadConfigured(const std::vector<std::string>& paths, std::vector<TokenModule>* out) {
    for (const std::string& path : paths) {
        CK_FUNCTION_LIST* functions = p11_kit_module_load(path.c_str(), 0);
        if (!functions) continue;
        if (p11_kit_module_initialize(functions) != CKR_OK) {
            p11_kit_module_release(functions);
            continue;
        }
        out->push_back(Describe(functions, path));
    }
}

// Every module registered with p11-kit but the trust policy ones.
void LoadRegistered(std::vector<TokenModule>* out) {
    CK_FUNCTION_LIST** all = p11_kit_modules_load(nullptr, 0);
    if (!all) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; all[i]; ++i) {
        if (IsTrustPolicyModule(all[i])) {
            p11_kit_module_release(all[i]);
            continue;
        }
        all[kept++] = all[i];
    }
    all[kept] = nullptr;
    p11_kit_modules_initialize(all, ReleaseFailed);  // drops the failed ones from the list
    for (std::size_t i = 0; all[i]; ++i) out->push_back(Describe(all[i], std::string()));
    std::free(all);  // the list only: the modules stay loaded
}

}  // namespace

DWORD LoadedModules(const std::vector<TokenModule>** modules) {
    static std::mutex lock;
    static std::vector<TokenModule>* loaded = nullptr;  // kept to the end of the process on purpose
    std::lock_guard<std::mutex> guard(lock);
    if (!loaded) {
        auto found = std::make_unique<std::vector<TokenModule>>();
        const std::vector<std::string> configured = ConfiguredModulePaths();
        if (configured.empty())
            LoadRegistered(found.get());
        else
            LoadConfigured(configured, found.get());
        loaded = found.release();
    }
    if (loaded->empty()) return static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL);
    *modules = loaded;
    return ERROR_SUCCESS;
}

}  // namespace npq::pkcs11
