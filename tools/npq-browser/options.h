// Command line of npq-browser.
#pragma once

#include <optional>
#include <string>

namespace npq::browser {

struct Options {
    std::string pluginDir;               // empty: the default search
    std::string quitMessage = "NPQ-DONE";
    int timeoutSeconds = 60;
    std::string screenshot;              // empty: none
    std::string page;
};

// Returns the parsed options, or nothing after printing the reason and the usage to stderr.
std::optional<Options> ParseOptions(int argc, char** argv);

}  // namespace npq::browser
