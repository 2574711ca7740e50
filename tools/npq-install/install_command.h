// npq-install's trust-chain command: runs the module's NP_Install and reports what it changed.
#pragma once
#include <string>

namespace npqinstall {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotWritable = 3;

struct InstallOptions {
    std::string module;   // empty: the installed module
    bool dryRun = false;  // on a copy of the hives
};

// Returns the exit status; messages go to standard output (the report) and standard error.
int RunInstall(const InstallOptions& options);

}  // namespace npqinstall
