// npq-install: the administrator's installation tool. This file dispatches the allowed-origin
// commands of origin_commands.cpp.
#include <cstdio>
#include <string>

#include "tools/npq-install/origin_commands.h"

namespace {

const char kUsage[] =
    "usage:\n"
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
    "Exit status: 0 on success, 1 when the operation failed, 2 for a wrong command line.\n";

int UsageError(const char* problem) {
    std::fprintf(stderr, "npq-install: %s (npq-install --help shows the usage)\n", problem);
    return npqinstall::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return npqinstall::kExitOk;
    }
    if (command == "--list-origins") {
        if (argc != 2) return UsageError("--list-origins takes no argument");
        return npqinstall::CommandListOrigins();
    }
    if (command == "--allow-origin" || command == "--deny-origin") {
        if (argc != 3) return UsageError("give one ORIGIN");
        return command == "--allow-origin" ? npqinstall::CommandAllowOrigin(argv[2])
                                           : npqinstall::CommandDenyOrigin(argv[2]);
    }
    return UsageError("unknown command");
}
