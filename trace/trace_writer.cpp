// The record writer: the platform's TraceMessage when it can be found, else an event built here
// and handed to TraceEvent.
#include <array>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "pal/library.h"
#include "trace/trace.h"
#include "trace/trace_internal.h"

namespace {

TraceMessageWriter g_traceWriter = nullptr;

// Calls the writer with one (pointer, length) pair per value and the closing null pointer; the
// table below holds one such call per value count, since a variadic call fixes its count.
using ValueSender = void (*)(TraceMessageWriter, TRACEHANDLE, const GUID*, WORD, const TraceValue*);

template <std::size_t... I>
void SendValues(TraceMessageWriter writer, TRACEHANDLE logger, const GUID* guid, WORD number,
                const TraceValue* values) {
    std::apply(writer, std::tuple_cat(std::make_tuple(logger, kTraceMessageOptions, guid, number),
                                      std::make_tuple(values[I].Data(), values[I].Size())...,
                                      std::make_tuple(static_cast<const void*>(nullptr))));
}

template <std::size_t N>
constexpr ValueSender SenderFor() {
    return []<std::size_t... I>(std::index_sequence<I...>) { return &SendValues<I...>; }(
        std::make_index_sequence<N>{});
}

template <std::size_t... N>
constexpr std::array<ValueSender, sizeof...(N)> MakeSenders(std::index_sequence<N...>) {
    return {SenderFor<N>()...};
}

constexpr auto kSenders = MakeSenders(std::make_index_sequence<kMaxTraceValues + 1>{});

struct FallbackEvent {
    EVENT_TRACE_HEADER header;
    MOF_FIELD fields[1 + kFallbackMaxSeparateValues];
};
static_assert(offsetof(FallbackEvent, fields) == sizeof(EVENT_TRACE_HEADER), "descriptors follow the header");

MOF_FIELD Descriptor(const void* data, std::size_t length) {
    MOF_FIELD field{};
    field.DataPtr = reinterpret_cast<std::uintptr_t>(data);
    field.Length = static_cast<ULONG>(length);
    return field;
}

}  // namespace

TraceMessageWriter CurrentTraceWriter() { return g_traceWriter; }

void ResolveTraceWriter() {
    g_traceWriter = FallbackTraceWriter;
    HMODULE library = LoadLibraryW(W("advapi32"));
    if (!library) return;
    // Through the generic function pointer type, which any function pointer converts to and from.
    if (auto found = GetProcAddress(library, "TraceMessage"))
        g_traceWriter = reinterpret_cast<TraceMessageWriter>(reinterpret_cast<void (*)()>(found));
    FreeLibrary(library);
}

ULONG FallbackTraceWriter(TRACEHANDLE loggerHandle, ULONG, LPCGUID messageGuid, WORD messageNumber, ...) {
    // First pass: count the values and sum their lengths.
    va_list args;
    NPQ_VA_START_AFTER_WORD(args, messageNumber);
    std::size_t count = 0;
    std::size_t total = 0;
    bool oversized = false;
    for (;;) {
        const void* data = va_arg(args, const void*);
        if (!data) break;
        const std::size_t length = va_arg(args, std::size_t);
        ++count;
        if (length > kFallbackMaxBytes || total + length > kFallbackMaxBytes) oversized = true;
        else total += length;
    }
    va_end(args);
    if (oversized) return ERROR_SUCCESS;

    FallbackEvent event{};
    event.fields[0] = Descriptor(&messageNumber, sizeof messageNumber);
    std::unique_ptr<BYTE[]> combined;
    NPQ_VA_START_AFTER_WORD(args, messageNumber);
    if (count <= kFallbackMaxSeparateValues) {
        for (std::size_t i = 0; i < count; ++i) {
            const void* data = va_arg(args, const void*);
            const std::size_t length = va_arg(args, std::size_t);
            event.fields[1 + i] = Descriptor(data, length);
        }
        event.header.Size = static_cast<WORD>(sizeof(EVENT_TRACE_HEADER) + sizeof(MOF_FIELD) * (count + 1));
    } else {
        combined.reset(new (std::nothrow) BYTE[total ? total : 1]);
        if (!combined) {
            va_end(args);
            return ERROR_SUCCESS;
        }
        std::size_t at = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const void* data = va_arg(args, const void*);
            const std::size_t length = va_arg(args, std::size_t);
            if (length) std::memcpy(combined.get() + at, data, length);
            at += length;
        }
        event.fields[1] = Descriptor(combined.get(), total);
        event.header.Size = static_cast<WORD>(sizeof(EVENT_TRACE_HEADER) + sizeof(MOF_FIELD) * 2);
    }
    va_end(args);

    event.header.Class.Type = 0xFF;
    event.header.GuidPtr = reinterpret_cast<std::uintptr_t>(messageGuid);
    event.header.Flags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_GUID_PTR | WNODE_FLAG_USE_MOF_PTR;
    TraceEvent(loggerHandle, &event.header);
    return ERROR_SUCCESS;
}

void WriteTraceRecordValues(TraceUnit unit, WORD number, const TraceValue* values, std::size_t count) {
    // The flag word was tested by the caller; the mark is tested again here because the
    // provider may have been unregistered on the way.
    TraceMessageWriter writer = g_traceWriter;
    if (!writer || !g_TraceProviderState.initialised.load(std::memory_order_relaxed)) return;
    if (count > kMaxTraceValues) return;
    const TRACEHANDLE logger = g_TraceProviderState.loggerHandle.load(std::memory_order_relaxed);
    kSenders[count](writer, logger, &TraceUnitGuid(unit), number, values);
}
