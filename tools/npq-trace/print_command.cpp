// print: one readable line per record.
#include <time.h>

#include <cstdio>
#include <vector>

#include "pal/etw.h"
#include "tools/npq-trace/commands.h"
#include "tools/npq-trace/message_table.h"
#include "tools/npq-trace/trace_file.h"

namespace npqtrace {
namespace {

// Turns nanoseconds since the epoch into local time with microseconds; for example, a fraction of
// 123456789 ns prints as .123456.
std::string LocalTime(std::uint64_t nanoseconds) {
    const time_t seconds = static_cast<time_t>(nanoseconds / 1000000000ull);
    tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    const std::size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%06llu",
                  static_cast<unsigned long long>(nanoseconds % 1000000000ull / 1000));
    return text;
}

}  // namespace

// Prints the time, process and thread, unit name or GUID, message number and text of each record.
// Records that do not parse are counted and reported on stderr, but the exit status stays 0; only
// a file that cannot be opened gives 1.
int CommandPrint(const std::string& path) {
    TraceFileReader reader;
    std::string error;
    if (!reader.Open(path, &error)) {
        std::fprintf(stderr, "npq-trace: %s\n", error.c_str());
        return 1;
    }
    std::vector<BYTE> bytes;
    std::size_t malformed = 0;
    pal::etw::RecordView record;
    while (reader.Next(&bytes)) {
        if (!pal::etw::ParseRecord(bytes.data(), bytes.size(), &record)) {
            ++malformed;
            continue;
        }
        const char* unit = UnitName(record.guid);
        std::printf("%s [%u:%u] %s#%u %s\n", LocalTime(record.timestamp).c_str(), record.pid, record.tid,
                    unit ? unit : FormatGuid(record.guid).c_str(), static_cast<unsigned>(record.number),
                    FormatRecord(record).c_str());
    }
    if (malformed) std::fprintf(stderr, "npq-trace: %zu malformed record(s) skipped\n", malformed);
    return 0;
}

}  // namespace npqtrace
