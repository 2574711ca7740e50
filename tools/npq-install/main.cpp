// npq-install: the administrator's tool. Parses the command line and hands each command to the
// file that carries it out.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/npq-install/install_command.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  npq-install [--module PATH] [--dry-run]\n"
    "      loads the installed module (or PATH), runs its NP_Install with COM initialised and\n"
    "      reports what changed: trusted-root entries written, certificates added to the local\n"
    "      machine's CA store, retired certificates removed. Needs write access to the machine\n"
    "      hive (root); --dry-run works on a copy of the hives and changes nothing\n"
    "  npq-install --help\n"
    "The hives live under $NPQ_PLATFORM_ROOT when it is set.\n"
    "Exit status: 0 on success, 1 when the run failed, 2 for a wrong command line, 3 when the\n"
    "machine hive is not writable.\n";

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "npq-install: %s (npq-install --help shows the usage)\n", problem.c_str());
    return npqinstall::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    npqinstall::InstallOptions install;
    for (int at = 1; at < argc; ++at) {
        const std::string argument = argv[at];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return npqinstall::kExitOk;
        }
        if (argument == "--dry-run") {
            install.dryRun = true;
        } else if (argument == "--module") {
            if (++at >= argc || !*argv[at]) return UsageError("--module needs a path");
            install.module = argv[at];
        } else if (argument.rfind("--module=", 0) == 0 && argument.size() > 9) {
            install.module = argument.substr(9);
        } else {
            return UsageError("unexpected argument " + argument);
        }
    }
    return npqinstall::RunInstall(install);
}
