// Runs NP_Install of the module on this thread, with COM initialised, and reports the changes.
#include "tools/npq-install/install_command.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "pal/com.h"
#include "pal/registry.h"
#include "tools/npq-install/error_records.h"
#include "tools/npq-install/machine_state.h"

#ifndef NPQ_INSTALLED_MODULE
#define NPQ_INSTALLED_MODULE "/usr/lib/mozilla/plugins/libnpQuarvex.so"
#endif

namespace npqinstall {
namespace {

namespace fs = std::filesystem;

// The layout a machine's system stores always have, created before the chains are imported
// into it (the import opens the trusted-root key and does not create it).
const WCHAR* const kStoreKeys[] = {
    W("SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates"),
    W("SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates"),
};

// A copy of both hives in a new folder that NPQ_PLATFORM_ROOT then names, removed on the way out.
class HiveCopy {
public:
    ~HiveCopy() {
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }
    bool Make(std::string* problem) {
        const std::string machine = pal::MachineHivePath(), user = pal::UserHivePath();
        char pattern[] = "/tmp/npq-install-dry-run.XXXXXX";
        if (!mkdtemp(pattern)) {
            *problem = "cannot make a folder for the copy of the hives";
            return false;
        }
        dir_ = pattern;
        std::error_code error;
        for (const auto& [from, to] : {std::pair{machine, dir_ + "/machine.db"}, std::pair{user, dir_ + "/user.db"}}) {
            for (const char* suffix : {"", "-wal", "-journal"}) {
                const std::string source = from + suffix;
                if (!fs::exists(source)) continue;
                if (!fs::copy_file(source, to + suffix, fs::copy_options::overwrite_existing, error)) {
                    *problem = "cannot copy " + source + ": " + error.message();
                    return false;
                }
            }
        }
        setenv("NPQ_PLATFORM_ROOT", dir_.c_str(), 1);
        return true;
    }

private:
    std::string dir_;
};

// 0 when the machine hive takes writes; otherwise the registry's error number.
LONG PrepareMachineStores() {
    for (const WCHAR* path : kStoreKeys) {
        HKEY key = nullptr;
        const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status != static_cast<LONG>(ERROR_SUCCESS)) return status;
        RegCloseKey(key);
    }
    return ERROR_SUCCESS;
}

}  // namespace

int RunInstall(const InstallOptions& options) {
    const std::string module = options.module.empty() ? NPQ_INSTALLED_MODULE : options.module;
    const std::string realMachineHive = pal::MachineHivePath();
    HiveCopy copy;
    if (options.dryRun) {
        std::string problem;
        if (!copy.Make(&problem)) {
            std::fprintf(stderr, "npq-install: %s\n", problem.c_str());
            return kExitFailed;
        }
        std::printf("dry run on a copy of the hives: nothing is changed\n");
    }

    const LONG status = PrepareMachineStores();
    if (status == static_cast<LONG>(ERROR_ACCESS_DENIED)) {
        std::fprintf(stderr,
                     "npq-install: the machine hive %s is not writable by this user (access denied); "
                     "run npq-install as root\n",
                     realMachineHive.c_str());
        return kExitNotWritable;
    }
    if (status != static_cast<LONG>(ERROR_SUCCESS)) {
        std::fprintf(stderr, "npq-install: cannot write the machine hive %s (error %d)\n", realMachineHive.c_str(),
                     static_cast<int>(status));
        return kExitFailed;
    }

    void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "npq-install: cannot load the module %s: %s\n", module.c_str(), dlerror());
        return kExitFailed;
    }
    auto install = reinterpret_cast<void (*)()>(dlsym(library, "NP_Install"));
    if (!install) {
        std::fprintf(stderr, "npq-install: %s exports no NP_Install\n", module.c_str());
        dlclose(library);
        return kExitFailed;
    }

    // NP_Initialize registers the module's trace provider (and refuses the missing browser
    // table), so NP_Install's error records reach the session; NP_Shutdown unregisters it.
    auto initialize = reinterpret_cast<short (*)(void*, void*)>(dlsym(library, "NP_Initialize"));
    auto shutdown = reinterpret_cast<short (*)()>(dlsym(library, "NP_Shutdown"));
    ErrorRecordSession records;

    const MachineState before = ReadMachineState();
    if (initialize) initialize(nullptr, nullptr);
    const HRESULT com = CoInitialize(nullptr);
    install();
    if (SUCCEEDED(com)) CoUninitialize();
    if (shutdown) shutdown();
    const std::vector<ErrorRecord> errors = records.Drain();
    // The module stays loaded until the process ends: its platform layer keeps process-wide
    // state (hive connections, resource tables) that unloading would strand.
    const MachineState after = ReadMachineState();

    const int changes = ReportChanges(before, after);
    if (changes == 0) std::printf("nothing changed\n");
    std::printf("trusted roots: %zu, local machine CA store: %zu certificates\n", after.trustedRoots.size(),
                after.machineCA.size());
    // Retired roots that were never on this machine give 0x80070002 here: nothing to remove.
    if (!errors.empty()) std::printf("error records of the run: %zu\n", errors.size());
    std::size_t failures = 0;
    for (const ErrorRecord& record : errors) {
        std::printf("error record: %s\n", record.Text().c_str());
        failures += record.IsFailure() ? 1 : 0;
    }
    // NP_Install reports nothing itself: its outcome is in its error records, or unknown.
    if (!records.Running()) {
        std::fprintf(stderr,
                     "npq-install: cannot tell whether every removal and import succeeded: the module's error "
                     "records %s and run npq-install again\n",
                     records.OtherLogger() ? "went to the running trace session (npq-trace); stop it"
                                           : "could not be collected; see the trace folder");
        return kExitFailed;
    }
    if (failures != 0) {
        std::fprintf(stderr, "npq-install: %zu removal or import step(s) failed (the error records above)\n",
                     failures);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace npqinstall
