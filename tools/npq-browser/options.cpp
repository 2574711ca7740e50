/*
 * Parses the npq-browser command line into Options. Four flags take the next argument as their
 * value, -h or --help prints usage, and exactly one other argument is the page. Every error prints
 * a reason and the usage to stderr and yields no options.
 */
#include "tools/npq-browser/options.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace npq::browser {
namespace {

// One day at most; main multiplies it by 1000 for milliseconds, and 86,400,000 still fits in an
// int.
constexpr int kMaxTimeoutSeconds = 86400;

void PrintUsage()
{
    std::fputs("usage: npq-browser [--plugins DIR] [--quit-on-message TEXT] [--timeout SECONDS]\n"
               "                   [--screenshot FILE.png] PAGE\n",
               stderr);
}

bool Fail(const char* what, std::string_view arg)
{
    // Printed with an explicit length because a string_view need not end in a null byte.
    std::fprintf(stderr, "npq-browser: %s: %.*s\n", what, static_cast<int>(arg.size()), arg.data());
    PrintUsage();
    return false;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    bool havePage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takesValue = arg == "--plugins" || arg == "--quit-on-message" || arg == "--timeout" ||
                                arg == "--screenshot";
        if (takesValue) {
            // A value flag given as the last argument has nothing to take, e.g. "npq-browser PAGE
            // --timeout" fails here.
            if (i + 1 >= argc) {
                Fail("missing value for", arg);
                return std::nullopt;
            }
            // The next argument is taken as it is, even if it starts with "--", so
            // "--quit-on-message --done" sets the message to "--done".
            const std::string_view value = argv[++i];
            if (arg == "--plugins") {
                options.pluginDir = value;
            } else if (arg == "--quit-on-message") {
                options.quitMessage = value;
            } else if (arg == "--screenshot") {
                options.screenshot = value;
            } else {
                int seconds = 0;
                const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
                // The whole value must parse: "30s" fails the end check, "0" and "-5" fail the
                // range, and "99999999999" fails with an out-of-range error code.
                if (ec != std::errc{} || end != value.data() + value.size() || seconds <= 0 ||
                    seconds > kMaxTimeoutSeconds) {
                    Fail("not a number of seconds from 1 to 86400", value);
                    return std::nullopt;
                }
                options.timeoutSeconds = seconds;
            }
        } else if (arg == "-h" || arg == "--help") {
            PrintUsage();
            return std::nullopt;
        } else if (arg.starts_with("--") || havePage) {
            Fail("unexpected argument", arg);
            return std::nullopt;
        } else {
            options.page = arg;
            havePage = true;
        }
    }
    // Options may come after the page, so a missing page is found only once every argument has
    // been read.
    if (!havePage) {
        Fail("missing", "PAGE");
        return std::nullopt;
    }
    return options;
}

}  // namespace npq::browser
