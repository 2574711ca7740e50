// npq-install's trust-chain command: runs the module's NP_Install and reports what it changed.
#pragma once

#include "tools/npq-install/exit_codes.h"
#include <string>

namespace npqinstall {

struct InstallOptions {
    std::string module;   // empty: the installed module
    bool dryRun = false;  // on a copy of the hives
};

// Returns the exit status; messages go to standard output (the report) and standard error.
int RunInstall(const InstallOptions& options);

}  // namespace npqinstall
