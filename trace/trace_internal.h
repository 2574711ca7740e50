// Pieces of the trace facility that only the facility itself and its tests use.
#pragma once
#include <cstddef>
#include "pal/etw.h"
#include "pal/types.h"

// The record writer's shape: TraceMessage's, value pairs (const void*, size_t) closed by null.
using TraceMessageWriter = ULONG (*)(TRACEHANDLE loggerHandle, ULONG messageFlags, LPCGUID messageGuid,
                                     WORD messageNumber, ...);

// Message options of every record: sequence, identifier, timestamp, system information (0x2B).
constexpr ULONG kTraceMessageOptions =
    TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_TIMESTAMP | TRACE_MESSAGE_SYSTEMINFO;

// TraceControlCallback as the platform's registration takes it (trace_callback_*.cpp).
WMIDPREQUEST TraceEnableCallback();

// The writer that ResolveTraceWriter chose; null before it ran.
TraceMessageWriter CurrentTraceWriter();

// Builds an event (header, message number, up to 7 values or one combined run of more) and
// hands it to TraceEvent. Drops records whose values exceed 8192 bytes. Always ERROR_SUCCESS.
ULONG FallbackTraceWriter(TRACEHANDLE loggerHandle, ULONG messageFlags, LPCGUID messageGuid,
                          WORD messageNumber, ...);

constexpr std::size_t kFallbackMaxBytes = 8192;
constexpr std::size_t kFallbackMaxSeparateValues = 7;

// Boot-time logger settings of the machine hive; applied to g_TraceProviderState.
void ReadGlobalLoggerSettings();
// The running boot-time logger's handle, or 0.
TRACEHANDLE QueryGlobalLoggerHandle();

// The identifier as 36 lower-case characters without braces, terminated.
void FormatTraceGuid(const GUID& guid, WCHAR (&text)[37]);

constexpr std::size_t kTraceLabelSize = 512;
// "[file(line):] function - step [Reason:reason]" (file as its base name) when failed, else
// "function - step"; cut to fit, always terminated.
void ComposeTraceLabel(WCHAR (&label)[kTraceLabelSize], bool failed, const char* file, int line,
                       const char* function, const WCHAR* step, const WCHAR* reason);
