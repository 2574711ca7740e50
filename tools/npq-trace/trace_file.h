// The collector's output file: a header, then each record as a 32-bit length and its bytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include "pal/types.h"

namespace npqtrace {

struct TraceFileHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t flags;
    std::uint32_t level;
    std::uint32_t reserved;
    std::uint64_t loggerHandle;
    std::uint64_t startTime;  // ns since the epoch
};
static_assert(sizeof(TraceFileHeader) == 40);

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

TraceFileHeader MakeTraceFileHeader(std::uint32_t flags, std::uint32_t level, std::uint64_t loggerHandle);
bool WriteTraceFileHeader(FILE* file, const TraceFileHeader& header);
bool AppendTraceRecord(FILE* file, const BYTE* data, std::uint32_t size);

class TraceFileReader {
public:
    // False with a message when the file cannot be opened or is not a trace file.
    bool Open(const std::string& path, std::string* error);
    const TraceFileHeader& Header() const { return m_header; }
    // The next record's bytes; false at the end (a cut last record counts as the end).
    bool Next(std::vector<BYTE>* record);

private:
    FilePtr m_file{nullptr, &std::fclose};
    TraceFileHeader m_header{};
};

}  // namespace npqtrace
