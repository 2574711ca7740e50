// Writing and reading the collector's output file.
#include "tools/npq-trace/trace_file.h"

#include <time.h>

#include <cstring>

#include "pal/etw.h"

namespace npqtrace {
namespace {
// Open compares these eight bytes one by one against the start of the file. No terminator is
// stored, so sizeof is 8.
constexpr char kMagic[8] = {'N', 'P', 'Q', 'T', 'R', 'A', 'C', 'E'};
// Open rejects a file whose header version differs from this value, so a file written under
// another version reads as not a trace file.
constexpr std::uint32_t kVersion = 1;
}  // namespace

TraceFileHeader MakeTraceFileHeader(std::uint32_t flags, std::uint32_t level, std::uint64_t loggerHandle) {
    TraceFileHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kVersion;
    header.flags = flags;
    header.level = level;
    header.loggerHandle = loggerHandle;
    // startTime is wall-clock seconds times 10^9 plus nanoseconds. For example, 2 s and 500 ns
    // give 2000000500.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    header.startTime = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
    return header;
}

bool WriteTraceFileHeader(FILE* file, const TraceFileHeader& header) {
    // The header is written as its in-memory bytes (40 of them, per the static_assert), and Open
    // reads it back the same way.
    return std::fwrite(&header, sizeof header, 1, file) == 1;
}

bool AppendTraceRecord(FILE* file, const BYTE* data, std::uint32_t size) {
    // A record is its 32-bit length in host byte order followed by size bytes. A short write of
    // either part gives false, though the length may already be in the file.
    return std::fwrite(&size, sizeof size, 1, file) == 1 && std::fwrite(data, 1, size, file) == size;
}

bool TraceFileReader::Open(const std::string& path, std::string* error) {
    // "b" opens the file in binary mode, and "e" asks for close-on-exec where the C library
    // supports it.
    m_file.reset(std::fopen(path.c_str(), "rbe"));
    if (!m_file) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // A file shorter than the header, a wrong magic or another version all give the same message.
    // The file is then closed, so a later Next returns false.
    if (std::fread(&m_header, sizeof m_header, 1, m_file.get()) != 1 ||
        std::memcmp(m_header.magic, kMagic, sizeof kMagic) != 0 || m_header.version != kVersion) {
        *error = path + " is not a trace file of this tool";
        m_file.reset();
        return false;
    }
    return true;
}

bool TraceFileReader::Next(std::vector<BYTE>* record) {
    std::uint32_t size = 0;
    if (!m_file || std::fread(&size, sizeof size, 1, m_file.get()) != 1) return false;
    // A stated length above kMaxRecordSize ends the reading instead of allocating that much, and
    // the record is left unchanged.
    if (size > pal::etw::kMaxRecordSize) return false;
    record->resize(size);
    // A cut last record returns false with the record already resized to the stated length.
    return std::fread(record->data(), 1, size, m_file.get()) == size;
}

}  // namespace npqtrace
