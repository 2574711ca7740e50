// Placeholder until the trace facility lands: every record is dropped.
#include "trace/trace.h"

// initialised starts false here, and no function in this file sets it, so TraceEnabled is false
// and every record is dropped before any writer is called.
TraceProviderState g_TraceProviderState{};
const GUID kTraceControlGuid{};
// Every unit maps to the provider's control identifier.
const GUID& TraceUnitGuid(TraceUnit) { return kTraceControlGuid; }
// String values point at their text but carry a size of 0.
TraceValue::TraceValue(const char* s) : m_data(s), m_size(0), m_scalar(0) {}
TraceValue::TraceValue(const WCHAR* s) : m_data(s), m_size(0), m_scalar(0) {}
TraceValue::TraceValue(double) : m_data(nullptr), m_size(8), m_scalar(0) {}
void WriteTraceRecordValues(TraceUnit, WORD, const TraceValue*, std::size_t) {}
void ResolveTraceWriter() {}
void RegisterTraceProvider() {}
void UnregisterTraceProvider() {}
// Every request code reports success, and neither the context nor the buffer is touched.
ULONG TraceControlCallback(int, void*, ULONG*, void*) { return 0; }
void TraceStatus(HRESULT, const WCHAR*) {}
void TraceStepStatus(HRESULT, const char*, int, const char*, const WCHAR*, const WCHAR*) {}
void TraceHelper::WriteEntry() const {}
void TraceHelper::WriteExit() const {}
void TraceParameterInfo(const NPVariant*, std::uint32_t) {}
