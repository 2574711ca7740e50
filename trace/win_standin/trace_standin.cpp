// STAND-IN, to be replaced by trace's ETW writer: on Windows no provider is registered and every
// record is dropped, so that the module links while the writer is written. The state stays
// uninitialised, hence no record class is ever enabled.
#include "trace/trace.h"
#include "trace/trace_internal.h"

TraceProviderState g_TraceProviderState{};

TraceMessageWriter CurrentTraceWriter() { return nullptr; }
void ResolveTraceWriter() {}
void RegisterTraceProvider() {}
void UnregisterTraceProvider() {}
ULONG TraceControlCallback(int, void*, ULONG*, void*) { return ERROR_SUCCESS; }
void WriteTraceRecordValues(TraceUnit, WORD, const TraceValue*, std::size_t) {}
