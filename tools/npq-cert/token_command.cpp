// Dispatch of "npq-cert token ...": each subcommand lives in a file of its own.
#include "tools/npq-cert/report.h"
#include "tools/npq-cert/token_commands.h"

#include <cstdio>

namespace npqcert {

int CommandToken(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        std::fputs("npq-cert: token needs a subcommand: list (npq-cert --help shows the usage)\n", stderr);
        return kExitUsage;
    }
    const std::string& sub = arguments[0];
    if (sub == "list") {
        if (arguments.size() != 1) {
            std::fputs("npq-cert: token list takes no argument (npq-cert --help shows the usage)\n", stderr);
            return kExitUsage;
        }
        return CommandTokenList();
    }
    std::fprintf(stderr, "npq-cert: unknown token subcommand %s (npq-cert --help shows the usage)\n", sub.c_str());
    return kExitUsage;
}

}  // namespace npqcert
