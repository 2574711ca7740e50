// providers and containers: what the installed providers hold.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pal/registry.h"
#include "tools/npq-cert/cert_text.h"
#include "tools/npq-cert/commands.h"
#include "tools/npq-cert/container_walk.h"
#include "tools/npq-cert/handles.h"
#include "tools/npq-cert/report.h"
#include "tools/npq-cert/text.h"

namespace npqcert {
namespace {

// The module path a provider was registered with, or "" when it cannot be read.
std::string ProviderModulePath(const std::u16string& name) {
    // Each provider has its own key under this machine-hive path, named exactly as it was
    // enumerated.
    const std::u16string path = std::u16string(W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\")) + name;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    WCHAR value[4096] = {};
    // One WCHAR is held back, and the buffer is zeroed, so the result stays zero-terminated even
    // when the stored value lacks a terminator.
    DWORD size = sizeof value - sizeof(WCHAR);
    DWORD type = 0;
    const LONG status = RegQueryValueExW(key, W("Image Path"), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // Any value type other than REG_SZ, or a failed read, gives the empty string that the listing
    // prints after "module=".
    return status == ERROR_SUCCESS && type == REG_SZ ? Narrow(value) : std::string();
}

// The folder of the shipped provider modules: beside this program in the build tree
// (<build>/tools/npq-cert -> <build>/providers) or in an installed layout (bin -> lib/npquarvex).
std::string FindShippedModuleDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Relies on /proc/self/exe. When the link cannot be read, the result is "", and --register
    // then asks for the folder.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const fs::path here = self.parent_path();
    // Candidates are tried in this order; the first folder that holds the RSA module file wins.
    // The last candidate is the program's own folder.
    for (const fs::path& candidate : {here / ".." / ".." / "providers", here / ".." / "lib" / "npquarvex", here}) {
        if (fs::is_regular_file(candidate / pal::kRsaSoftModuleFile, ec))
            return candidate.lexically_normal().string();
    }
    return {};
}

// One container's keys and their certificates, a line each.
void PrintContainer(const std::u16string& provider, const std::string& container) {
    const std::u16string wideContainer = Wide(container);
    ProviderHandle context;
    // A container that cannot be opened gets one line on standard output, and the listing goes on
    // with the next container.
    if (!CryptAcquireContextW(context.Put(), wideContainer.c_str(), provider.c_str(), PROV_RSA_FULL, 0)) {
        std::printf("%s\t(cannot be opened: %s)\n", container.c_str(), SystemText(LastErrorCode()).c_str());
        return;
    }
    bool anyKey = false;
    // Both key specs are tried, so a container can yield zero, one or two lines, plus a "(no
    // keys)" line when neither exists.
    for (const DWORD keySpec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        KeyHandle key;
        if (!CryptGetUserKey(context.Get(), keySpec, key.Put())) continue;
        anyKey = true;
        const std::string prefix = container + "\t" + KeySpecName(keySpec) + "\t";
        const CertificateHandle cert = KeyCertificate(key.Get());
        if (cert) {
            std::printf("%s%s\n", prefix.c_str(), CertificateLine(cert.Get()).c_str());
        } else {
            std::printf("%s(no certificate)\n", prefix.c_str());
        }
    }
    if (!anyKey) std::printf("%s\t(no keys)\n", container.c_str());
}

}  // namespace

int CommandProviders() {
    // The loop ends only through ERROR_NO_MORE_ITEMS or a failure. Each index is queried twice:
    // once for the name's size, then for the name.
    for (DWORD index = 0;; ++index) {
        DWORD type = 0;
        DWORD size = 0;
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                // With nothing registered, a hint goes to standard error, but the exit status is
                // still success.
                if (index == 0)
                    std::fputs("npq-cert: no provider is registered (npq-cert providers --register, by a user "
                               "who may write the machine hive)\n",
                               stderr);
                return kExitOk;
            }
            return FailCode("cannot list the providers", LastErrorCode());
        }
        // size is in bytes and may include the terminator. One spare WCHAR is added, then the
        // string is cut at the first zero.
        std::u16string name(size / sizeof(WCHAR) + 1, u'\0');
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, name.data(), &size))
            return FailCode("cannot list the providers", LastErrorCode());
        name.resize(pal_wcslen(name.c_str()));
        std::printf("%s\ttype=%u\tmodule=%s\n", Narrow(name).c_str(), type, ProviderModulePath(name).c_str());
    }
}

int CommandRegisterProviders(const std::string& moduleDir) {
    const std::string dir = moduleDir.empty() ? FindShippedModuleDir() : moduleDir;
    if (dir.empty())
        return Fail(std::string("cannot find ") + pal::kRsaSoftModuleFile + " beside this program; name its folder");
    const LONG status = pal::RegisterShippedProviders(dir);
    if (status != ERROR_SUCCESS) {
        // Only access denied gets a hint; other statuses are reported with the system's text
        // alone.
        const char* hint =
            status == static_cast<LONG>(ERROR_ACCESS_DENIED) ? " (this user may not write the machine hive)" : "";
        return FailCode("cannot register the shipped providers from " + dir + hint,
                        HRESULT_FROM_WIN32(static_cast<DWORD>(status)));
    }
    // After registering, the providers are listed, and that listing decides the exit status.
    return CommandProviders();
}

int CommandContainers(const std::string& provider) {
    const std::u16string name = Wide(provider);
    ProviderHandle context;
    // A verify context opens the provider without any container, which is enough to enumerate the
    // container names.
    if (name.empty() || !CryptAcquireContextW(context.Put(), nullptr, name.c_str(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return FailCode("cannot open the provider \"" + provider + "\"", LastErrorCode());

    std::vector<std::string> containers;
    // A nonzero code from ContainerNames is a failure, and nothing is printed in that case.
    if (const HRESULT code = ContainerNames(context.Get(), &containers))
        return FailCode("cannot list the containers of \"" + provider + "\"", code);
    for (const std::string& container : containers) PrintContainer(name, container);
    return kExitOk;
}

}  // namespace npqcert
