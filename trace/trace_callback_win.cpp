// The enable callback as ETW calls it: stdcall on i686, with the request code as its enumeration.
#include "trace/trace.h"
#include "trace/trace_internal.h"

namespace {

ULONG WINAPI EnableCallback(WMIDPREQUESTCODE requestCode, PVOID context, ULONG* bufferSize, PVOID buffer) {
    return TraceControlCallback(static_cast<int>(requestCode), context, bufferSize, buffer);
}

}  // namespace

WMIDPREQUEST TraceEnableCallback() { return EnableCallback; }
