// npq-install: the administrator's tool. Parses the command line and hands each command to the
// file that carries it out.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/npq-install/install_command.h"
#include "tools/npq-install/origin_commands.h"

namespace {

// Printed to standard output by --help. Its exit statuses are those of exit_codes.h.
const char kUsage[] =
    "usage:\n"
    "  npq-install [--module PATH] [--dry-run]\n"
    "      loads the installed module (or PATH), runs its NP_Install with COM initialised and\n"
    "      reports what changed: trusted-root entries written, certificates added to the local\n"
    "      machine's CA store, retired certificates removed. Needs write access to the machine\n"
    "      hive (root); --dry-run works on a copy of the hives and changes nothing\n"
    "  npq-install --allow-origin ORIGIN\n"
    "      lets pages of ORIGIN use the module on this machine (written to the machine hive,\n"
    "      which needs the right to write it: root, or the owner of $NPQ_PLATFORM_ROOT)\n"
    "  npq-install --deny-origin ORIGIN\n"
    "      takes ORIGIN away on this machine, one --allow-origin added or one of the\n"
    "      deployment's list built into the module\n"
    "  npq-install --list-origins\n"
    "      the deployment's origins and the machine's, each with where it comes from\n"
    "  npq-install --help\n"
    "ORIGIN is https://bank.example, https://bank.example:8443 (that port), http://localhost:*\n"
    "(any port), https://*.bank.example (any subdomain, not bank.example itself) or file://.\n"
    "The hives live under $NPQ_PLATFORM_ROOT when it is set.\n"
    "Exit status: 0 on success, 1 when the operation failed (for the trust-chain run: a removal or\n"
    "import step failed, or its outcome could not be read), 2 for a wrong command line, 3 when the\n"
    "machine hive is not writable.\n";

// Prints to standard error and returns kExitUsage, so callers can return its result directly.
int UsageError(const std::string& problem) {
    std::fprintf(stderr, "npq-install: %s (npq-install --help shows the usage)\n", problem.c_str());
    return npqinstall::kExitUsage;
}

// The allowed-origin commands; false when argv names none of them.
bool RunOriginCommand(int argc, char** argv, int& status) {
    // Only argv[1] is examined, so an origin command must come first. "npq-install --dry-run
    // --list-origins" falls through to the install parser, which rejects --list-origins as
    // unexpected.
    if (argc < 2) return false;
    const std::string command = argv[1];
    if (command == "--list-origins") {
        // An argument after --list-origins is refused rather than ignored.
        status = argc == 2 ? npqinstall::CommandListOrigins() : UsageError("--list-origins takes no argument");
        return true;
    }
    if (command == "--allow-origin" || command == "--deny-origin") {
        if (argc != 3) {
            status = UsageError("give one ORIGIN");
        } else {
            status = command == "--allow-origin" ? npqinstall::CommandAllowOrigin(argv[2])
                                                 : npqinstall::CommandDenyOrigin(argv[2]);
        }
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Origin commands are tried first; the if-initialiser keeps status local to this test.
    if (int status = 0; RunOriginCommand(argc, argv, status)) return status;

    npqinstall::InstallOptions install;
    // Install options may come in any order, and a repeated --module keeps the last path. --help
    // wins only when no unexpected argument precedes it: "--dry-run --help" prints the usage and
    // exits 0 without running.
    for (int at = 1; at < argc; ++at) {
        const std::string argument = argv[at];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return npqinstall::kExitOk;
        }
        if (argument == "--dry-run") {
            install.dryRun = true;
        } else if (argument == "--module") {
            // The path is the next argument; a missing or empty one is a usage error.
            if (++at >= argc || !*argv[at]) return UsageError("--module needs a path");
            install.module = argv[at];
        } else if (argument.rfind("--module=", 0) == 0 && argument.size() > 9) {
            install.module = argument.substr(9);
        } else {
            return UsageError("unexpected argument " + argument);
        }
    }
    // With no arguments, the installed module's NP_Install runs on the real hives.
    return npqinstall::RunInstall(install);
}
