// The subcommands of npq-trace.
#pragma once
#include <string>
#include <vector>
#include "pal/types.h"

namespace npqtrace {

struct StartOptions {
    ULONG flags = 0xF;
    BYTE level = 5;
    std::string outputPath = "npq-trace.bin";
    bool global = false;
};

int CommandStart(const StartOptions& options);
int CommandStop();
// Stops the running session and waits until its file is complete; report prints where it is.
int StopSession(bool report);
int CommandStatus();
int CommandPrint(const std::string& path);
int CommandRun(const StartOptions& options, bool keepOutput, const std::vector<std::string>& command);
// start < 0 leaves "Start" alone; off writes Start = 0.
int CommandGlobal(long start, long flags, long level, bool off);

}  // namespace npqtrace
