// npq-trace: runs trace sessions for the module and prints what they collected.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/npq-trace/commands.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  npq-trace start [--flags F] [--level L] [--out FILE] [--global]\n"
    "                                  start a session in the background (flags 0xF, level 5, npq-trace.bin)\n"
    "  npq-trace stop                  stop it; its file is complete when this returns\n"
    "  npq-trace status                describe the running session\n"
    "  npq-trace print FILE            one readable line per record\n"
    "  npq-trace run [--flags F] [--level L] [--out FILE] -- COMMAND [ARGS...]\n"
    "                                  start, run COMMAND, stop and print\n"
    "  npq-trace global [--start N] [--flags F] [--level L] | --off\n"
    "                                  boot-time logger settings of the machine (writing needs root)\n"
    "flags: 0x1 critical, 0x2 errors, 0x4 steps and information, 0x8 function entry and exit\n";

// Exit status 2 marks a usage error, distinct from the 1 the commands return when they fail.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Parses the whole argument in any base strtoll accepts with base 0, so "0x1F" gives 31 and "017"
// gives 15. Empty text, trailing characters, overflow, negatives and values above max all fail and
// leave *value untouched.
bool Number(const char* text, long max, long* value) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 0);
    if (!*text || *end || errno || parsed < 0 || parsed > max) return false;
    *value = static_cast<long>(parsed);
    return true;
}

// Parses the options shared by start and run; stops at "--" or at the end. False on an error.
bool SessionOptions(int argc, char** argv, int* at, npqtrace::StartOptions* options, bool* outGiven,
                    bool allowGlobal) {
    // Each option except --global takes the next argument. Where --global is not allowed it falls
    // through, consumes an argument and matches nothing, so it fails. On success *at points at
    // "--" or at argc, and a repeated option keeps its last value.
    for (; *at < argc && std::strcmp(argv[*at], "--") != 0; ++*at) {
        const std::string option = argv[*at];
        long value = 0;
        if (option == "--global" && allowGlobal) {
            options->global = true;
            continue;
        }
        if (*at + 1 >= argc) return false;
        const char* argument = argv[++*at];
        if (option == "--flags" && Number(argument, 0xFFFFFFFFL, &value)) {
            options->flags = static_cast<ULONG>(value);
        } else if (option == "--level" && Number(argument, 255, &value)) {
            options->level = static_cast<BYTE>(value);
        } else if (option == "--out" && *argument) {
            options->outputPath = argument;
            *outGiven = true;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    int at = 2;
    npqtrace::StartOptions options;
    bool outGiven = false;
    if (command == "start") {
        // start takes no command, so the options must use up every argument; a "--" stops parsing
        // and is then rejected.
        if (!SessionOptions(argc, argv, &at, &options, &outGiven, true) || at != argc) return Usage();
        return npqtrace::CommandStart(options);
    }
    if (command == "stop" && argc == 2) return npqtrace::CommandStop();
    if (command == "status" && argc == 2) return npqtrace::CommandStatus();
    if (command == "print" && argc == 3) return npqtrace::CommandPrint(argv[2]);
    if (command == "run") {
        // run needs "--" followed by at least one word. Everything after "--" is the command,
        // passed unparsed even when it looks like an option.
        if (!SessionOptions(argc, argv, &at, &options, &outGiven, false) || at + 1 >= argc) return Usage();
        return npqtrace::CommandRun(options, outGiven, std::vector<std::string>(argv + at + 1, argv + argc));
    }
    if (command == "global") {
        // -1 marks an option that was not given, the convention CommandGlobal expects.
        long start = -1, flags = -1, level = -1;
        bool off = false;
        for (; at < argc; ++at) {
            const std::string option = argv[at];
            if (option == "--off") {
                off = true;
                continue;
            }
            if (at + 1 >= argc) return Usage();
            const char* argument = argv[++at];
            const bool parsed = (option == "--start" && Number(argument, 0xFFFFFFFFL, &start)) ||
                                (option == "--flags" && Number(argument, 0xFFFFFFFFL, &flags)) ||
                                (option == "--level" && Number(argument, 255, &level));
            if (!parsed) return Usage();
        }
        // --off sets Start to 0 by itself, so combining it with any setting is rejected.
        if (off && (start >= 0 || flags >= 0 || level >= 0)) return Usage();
        return npqtrace::CommandGlobal(start, flags, level, off);
    }
    // Unknown commands end here, and so do stop, status or print with the wrong number of
    // arguments.
    return Usage();
}
