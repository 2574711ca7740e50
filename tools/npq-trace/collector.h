// The logger session: a background process that takes records from every process that loads the
// module and appends them to one file.
#pragma once
#include <string>
#include "pal/types.h"

namespace npqtrace {

struct CollectorOptions {
    ULONG flags = 0xF;
    BYTE level = 5;
    std::string outputPath;  // absolute
    bool global = false;     // the boot-time logger ("GlobalLogger")
};

// Runs in the calling process until SIGTERM, SIGINT or SIGHUP. Writes "ready" (or "error: ...")
// and a line feed to readyFd once it listens, then closes it. Returns the exit status.
int RunCollector(const CollectorOptions& options, int readyFd);

// The process identifier the collector wrote into the lock file; 0 when unknown.
int CollectorPid();

}  // namespace npqtrace
