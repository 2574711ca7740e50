// Event tracing: provider registration, the enable callback, trace messages and the boot-time
// logger query. Records travel to the logger session that npq-trace runs.
//
// On this platform a logger session is a collector process. It listens on a Unix seqpacket
// socket in the trace folder and describes itself in the folder's session file (logger handle,
// flag word, level, socket path, name). A registered provider learns of sessions from that file:
// at registration, and later through a watcher thread per registration (inotify on the folder),
// which plays the part of the system thread that runs the enable callback on Windows.
#pragma once

#ifdef _WIN32
// The system's event tracing: RegisterTraceGuidsW, TraceMessage, ControlTraceW...
#include <windows.h>
#include <wmistr.h>
#include <evntrace.h>

#include <cstdarg>

#include "pal/types.h"

#define NPQ_VA_START_AFTER_WORD(list, last) va_start(list, last)
#else
#include <cstdint>
#include <string>
#include "pal/types.h"

// Request codes of the enable callback.
constexpr int WMI_ENABLE_EVENTS = 4;
constexpr int WMI_DISABLE_EVENTS = 5;

using WMIDPREQUEST = ULONG (*)(int requestCode, void* context, ULONG* bufferSize, void* buffer);

struct TRACE_GUID_REGISTRATION {
    LPCGUID Guid;
    HANDLE RegHandle;
};

// The buffer the enable callback receives starts with this header; HistoricalContext is the
// logger handle.
struct WNODE_HEADER {
    ULONG BufferSize;
    ULONG ProviderId;
    ULONG64 HistoricalContext;
    ULONG64 TimeStamp;
    GUID Guid;
    ULONG ClientContext;
    ULONG Flags;
};
static_assert(sizeof(WNODE_HEADER) == 48);

constexpr ULONG WNODE_FLAG_TRACED_GUID = 0x00020000;
constexpr ULONG WNODE_FLAG_USE_GUID_PTR = 0x00080000;
constexpr ULONG WNODE_FLAG_USE_MOF_PTR = 0x00100000;

struct EVENT_TRACE_HEADER {
    WORD Size;
    WORD FieldTypeFlags;
    struct {
        BYTE Type;
        BYTE Level;
        WORD Version;
    } Class;
    ULONG ThreadId;
    ULONG ProcessId;
    std::int64_t TimeStamp;
    union {
        GUID Guid;
        ULONG64 GuidPtr;
    };
    ULONG ClientContext;
    ULONG Flags;
};
static_assert(sizeof(EVENT_TRACE_HEADER) == 48);

// One descriptor after an event header when WNODE_FLAG_USE_MOF_PTR is set.
struct MOF_FIELD {
    ULONG64 DataPtr;
    ULONG Length;
    ULONG DataType;
};
static_assert(sizeof(MOF_FIELD) == 16);

struct EVENT_TRACE_PROPERTIES {
    WNODE_HEADER Wnode;
    ULONG BufferSize;
    ULONG MinimumBuffers;
    ULONG MaximumBuffers;
    ULONG MaximumFileSize;
    ULONG LogFileMode;
    ULONG FlushTimer;
    ULONG EnableFlags;
    LONG AgeLimit;
    ULONG NumberOfBuffers;
    ULONG FreeBuffers;
    ULONG EventsLost;
    ULONG BuffersWritten;
    ULONG LogBuffersLost;
    ULONG RealTimeBuffersLost;
    HANDLE LoggerThreadId;
    ULONG LogFileNameOffset;
    ULONG LoggerNameOffset;
};
static_assert(sizeof(EVENT_TRACE_PROPERTIES) == 120);

constexpr ULONG EVENT_TRACE_CONTROL_QUERY = 0;

constexpr ULONG TRACE_MESSAGE_SEQUENCE = 0x01;
constexpr ULONG TRACE_MESSAGE_GUID = 0x02;
constexpr ULONG TRACE_MESSAGE_TIMESTAMP = 0x08;
constexpr ULONG TRACE_MESSAGE_SYSTEMINFO = 0x20;

constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_WMI_INSTANCE_NOT_FOUND = 4201;

// Registers a provider. When a session is running, the callback runs with WMI_ENABLE_EVENTS
// before this returns, as on Windows; later session starts and stops reach it on the watcher
// thread. The resource path and name are ignored. Returns ERROR_SUCCESS or an error number.
ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, PVOID context, LPCGUID controlGuid, ULONG guidCount,
                          TRACE_GUID_REGISTRATION* traceGuids, LPCWSTR resourcePath,
                          LPCWSTR resourceName, TRACEHANDLE* registrationHandle);
// Stops and joins the registration's watcher; the callback does not run after this returns.
ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle);
// The logger handle in the buffer given to the enable callback; (TRACEHANDLE)-1 for a null buffer.
TRACEHANDLE GetTraceLoggerHandle(PVOID buffer);
// Level and flag word of the running session with this handle; 0 with ERROR_INVALID_HANDLE set
// for any other handle.
BYTE GetTraceEnableLevel(TRACEHANDLE loggerHandle);
ULONG GetTraceEnableFlags(TRACEHANDLE loggerHandle);
// Sends one record: the value pairs (const void* data, size_t length) close with a null data
// pointer. Never blocks: a record the session cannot take at once is lost (an error number is
// returned). The message flags are stored with the record; every record carries sequence,
// identifier, timestamp and process and thread identifiers.
ULONG TraceMessage(TRACEHANDLE loggerHandle, ULONG messageFlags, LPCGUID messageGuid,
                   WORD messageNumber, ...);

// va_start for a function of TraceMessage's shape. Its named parameters end with a 16-bit value,
// which a variadic call promotes; the x86-64 System V ABI still lets va_start find the variable
// part, so clang's warning about it is silenced here and only here.
#if defined(__clang__)
#define NPQ_VA_START_AFTER_WORD(list, last)                                                 \
    _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wvarargs\"") \
        va_start(list, last) _Pragma("clang diagnostic pop")
#else
#define NPQ_VA_START_AFTER_WORD(list, last) va_start(list, last)
#endif
// Sends an event built as a header followed by MOF_FIELD descriptors (WNODE_FLAG_USE_MOF_PTR);
// descriptor 0 of length 2 is taken as the message number, the others as the values.
ULONG TraceEvent(TRACEHANDLE loggerHandle, EVENT_TRACE_HEADER* event);
// Only EVENT_TRACE_CONTROL_QUERY by session name ("GlobalLogger" for the boot-time logger): fills
// Wnode.HistoricalContext (the logger handle), EnableFlags and LogFileMode. A session that is
// not running gives ERROR_WMI_INSTANCE_NOT_FOUND.
ULONG ControlTraceW(TRACEHANDLE traceHandle, LPCWSTR instanceName, EVENT_TRACE_PROPERTIES* properties,
                    ULONG controlCode);

// The session protocol, shared by the sink and the logger tool.
namespace pal::etw {

// Sessions started by `npq-trace start --global` carry this name and enable no provider through
// the callback: providers find them through ControlTraceW and the boot-time settings.
inline constexpr const char* kGlobalLoggerName = "GlobalLogger";
inline constexpr const char* kSessionName = "npq-trace";

struct Session {
    TRACEHANDLE handle = 0;
    ULONG flags = 0;
    BYTE level = 0;
    std::int32_t pid = 0;
    std::string name;
    std::string socketPath;
    std::string outputPath;
};

// $NPQ_PLATFORM_ROOT/trace; else /run/npquarvex/trace for root or when it exists; else
// $XDG_RUNTIME_DIR/npquarvex/trace.
std::string TraceFolder();
std::string SessionFilePath();
std::string LockFilePath();
std::string SocketPath();
// Reads the session file; false when there is none or its collector no longer holds the lock.
bool ReadSession(Session* session);
// Replaces the session file atomically (readable by everyone).
bool WriteSession(const Session& session);
bool RemoveSession();
// True while some process holds the collector lock of the trace folder.
bool CollectorRunning();

// Wire form of one record, as the collector receives and stores it (little-endian):
//   0 u32 magic "NPQR", 4 u16 header size (64), 6 u16 value count, 8 u64 logger handle,
//   16 u32 sequence, 20 u32 message flags, 24 GUID, 40 u16 message number, 42 u16 0,
//   44 u32 pid, 48 u32 tid, 52 u32 0, 56 u64 timestamp (ns since the epoch);
// then per value a u32 length and the bytes.
inline constexpr std::uint32_t kRecordMagic = 0x5251504E;  // "NPQR"
inline constexpr std::size_t kRecordHeaderSize = 64;
inline constexpr std::size_t kMaxRecordSize = 65000;

struct RecordView {
    TRACEHANDLE handle = 0;
    std::uint32_t sequence = 0;
    std::uint32_t messageFlags = 0;
    GUID guid{};
    WORD number = 0;
    std::uint64_t timestamp = 0;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    struct Value {
        const BYTE* data;
        std::uint32_t size;
    };
    std::uint16_t valueCount = 0;
    Value values[64]{};
};
// Parses a record; false for anything malformed (or with more than 64 values). The view points
// into data.
bool ParseRecord(const BYTE* data, std::size_t size, RecordView* view);
// Overwrites the process identifier of an encoded record (the collector stamps the one the
// kernel reports for the connection).
void StampRecordPid(BYTE* data, std::size_t size, std::uint32_t pid);

// Test hook: sees every event TraceEvent is given, before it is sent. Null removes it.
using TraceEventObserver = void (*)(TRACEHANDLE loggerHandle, const EVENT_TRACE_HEADER* event,
                                    void* context);
void SetTraceEventObserver(TraceEventObserver observer, void* context);

}  // namespace pal::etw
#endif  // _WIN32
