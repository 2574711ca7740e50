// Dispatch of "npq-cert token ...": each subcommand lives in a file of its own.
#include "tools/npq-cert/report.h"
#include "tools/npq-cert/token_commands.h"

#include <cstdio>

namespace npqcert {

int CommandToken(const std::vector<std::string>& arguments) {
    // With no arguments there is no subcommand name to dispatch on, so this is a usage error.
    if (arguments.empty()) {
        std::fputs("npq-cert: token needs a subcommand: list or sync (npq-cert --help shows the usage)\n", stderr);
        return kExitUsage;
    }
    const std::string& sub = arguments[0];
    if (sub == "list" || sub == "sync") {
        // Both subcommands take nothing after their name; for example "token list x" has two
        // arguments and is refused before anything runs.
        if (arguments.size() != 1) {
            std::fprintf(stderr, "npq-cert: token %s takes no argument (npq-cert --help shows the usage)\n",
                         sub.c_str());
            return kExitUsage;
        }
        return sub == "list" ? CommandTokenList() : CommandTokenSync();
    }
    // Any other name, including a misspelled one, ends here with the same usage exit code.
    std::fprintf(stderr, "npq-cert: unknown token subcommand %s (npq-cert --help shows the usage)\n", sub.c_str());
    return kExitUsage;
}

}  // namespace npqcert
