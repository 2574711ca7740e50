// Trace records: entry/exit, error, step, parameter and notice records, written only while a
// logger has enabled the provider and the record's class bit is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include "pal/npapi.h"
#include "pal/types.h"

constexpr DWORD TRACE_CRITICAL = 0x1;
constexpr DWORD TRACE_ERROR = 0x2;
constexpr DWORD TRACE_INFO = 0x4;
constexpr DWORD TRACE_FUNCTION = 0x8;

// Message sets: one per source unit. The common set holds the records every unit writes.
enum class TraceUnit : std::uint8_t {
#define TRACE_UNIT(name, guid) name,
#include "trace/units.def"
#undef TRACE_UNIT
    Count
};

// Message numbers of each unit, named <Unit>_<Message>. Their readable texts live in the trace
// tool, not here.
enum TraceMessageNumber : WORD {
#define TRACE_MESSAGE(unit, name, number, text) unit##_##name = number,
#include "trace/messages.def"
#undef TRACE_MESSAGE
};

const GUID& TraceUnitGuid(TraceUnit unit);
// The provider's control identifier (also its only trace identifier).
extern const GUID kTraceControlGuid;

// The provider's state. The enable callback runs on another thread and stores the logger
// handle, flag word and level while record writers read them without a lock; relaxed atomics
// make that defined and cost the same plain loads.
struct TraceProviderState {
    std::atomic<bool> initialised;
    TRACEHANDLE registrationHandle;
    std::atomic<TRACEHANDLE> loggerHandle;
    BYTE flagWordCount;
    std::atomic<BYTE> level;
    WORD options;
    std::atomic<DWORD> flags;
};
extern TraceProviderState g_TraceProviderState;

// With no logger, a record costs these two tests.
inline bool TraceEnabled(DWORD flag) {
    return g_TraceProviderState.initialised.load(std::memory_order_relaxed) &&
           (g_TraceProviderState.flags.load(std::memory_order_relaxed) & flag) != 0;
}

// One value of a record, encoded as the facility defines: strings with their terminator
// ("NULL" for absent ones, "<NULL>" for an empty wide one), integers as 4 little-endian bytes,
// booleans widened to 0/1, doubles as 8 bytes.
class TraceValue {
public:
    TraceValue(const char* s);
    TraceValue(const WCHAR* s);
    TraceValue(std::int32_t v) : m_data(nullptr), m_size(4), m_scalar(static_cast<std::uint32_t>(v)) {}
    TraceValue(std::uint32_t v) : m_data(nullptr), m_size(4), m_scalar(v) {}
    // The other 32-bit integers: long and unsigned long on Windows, where DWORD, LONG and HRESULT
    // are those and a call with one would find the two above equally good.
    template <typename T>
        requires(std::is_integral_v<T> && sizeof(T) == 4 && !std::is_same_v<T, std::int32_t> &&
                 !std::is_same_v<T, std::uint32_t>)
    TraceValue(T v) : m_data(nullptr), m_size(4), m_scalar(static_cast<std::uint32_t>(v)) {}
    TraceValue(bool v) : m_data(nullptr), m_size(4), m_scalar(v ? 1u : 0u) {}
    TraceValue(double v);
    const void* Data() const { return m_data ? m_data : &m_scalar; }
    std::size_t Size() const { return m_size; }

private:
    const void* m_data;
    std::size_t m_size;
    std::uint64_t m_scalar;
};

// The most values one record carries.
constexpr std::size_t kMaxTraceValues = 16;

// The general writer: sends one record of message `number` of `unit` with `values`; call it
// through WriteTraceRecord, which tests the flag word first.
void WriteTraceRecordValues(TraceUnit unit, WORD number, const TraceValue* values, std::size_t count);

template <typename... Args>
inline void WriteTraceRecord(DWORD flag, TraceUnit unit, WORD number, const Args&... args) {
    static_assert(sizeof...(Args) <= kMaxTraceValues);
    if (!TraceEnabled(flag)) return;
    if constexpr (sizeof...(Args) == 0) {
        WriteTraceRecordValues(unit, number, nullptr, 0);
    } else {
        const TraceValue values[] = {TraceValue(args)...};
        WriteTraceRecordValues(unit, number, values, sizeof...(Args));
    }
}

void ResolveTraceWriter();
void RegisterTraceProvider();
void UnregisterTraceProvider();
ULONG TraceControlCallback(int requestCode, void* context, ULONG* bufferSize, void* buffer);

// Writes an error record (failure and TRACE_ERROR) or a step record (TRACE_INFO) of label.
void TraceStatus(HRESULT status, const WCHAR* label);

// Composes the label of a step and writes it with TraceStatus: after a failure
// "[file(line):] function - step [Reason:reason]" with the status, after success
// "function - step" with status 0. The label is composed only when a logger wants the record;
// the record is the same as if it had been composed first.
void WriteTraceStepStatus(HRESULT status, const char* file, int line, const char* function,
                          const WCHAR* step, const WCHAR* reason);
inline void TraceStepStatus(HRESULT status, const char* file, int line, const char* function,
                            const WCHAR* step, const WCHAR* reason) {
    if (TraceEnabled(FAILED(status) ? TRACE_ERROR : TRACE_INFO))
        WriteTraceStepStatus(status, file, line, function, step, reason);
}

// Frames a function with entry and exit records; preserves the thread's last error.
class TraceHelper {
public:
    explicit TraceHelper(const char* functionName) : m_pszFunctionName(functionName) {
        if (TraceEnabled(TRACE_FUNCTION)) WriteEntry();
    }
    virtual ~TraceHelper() {
        if (TraceEnabled(TRACE_FUNCTION)) WriteExit();
    }
    TraceHelper(const TraceHelper&) = delete;
    TraceHelper& operator=(const TraceHelper&) = delete;
    const char* Name() const { return m_pszFunctionName; }

private:
    void WriteEntry() const;
    void WriteExit() const;
    const char* m_pszFunctionName;
};

// Parameter records describing the script arguments of a method call.
void TraceParameterInfo(const NPVariant* args, std::uint32_t argCount);

// A step's outcome, labelled with the current function (the TraceHelper named `trace`).
#define TRACE_STEP(hr, step, reason) \
    TraceStepStatus((hr), __FILE__, __LINE__, trace.Name(), (step), (reason))
