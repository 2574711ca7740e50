// The enable callback as this platform's registration takes it: the function itself.
#include "trace/trace.h"
#include "trace/trace_internal.h"

WMIDPREQUEST TraceEnableCallback() { return TraceControlCallback; }
