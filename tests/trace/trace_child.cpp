// A process that loads the trace facility the way the module does and writes a few records;
// the logger tool's tests run it under a real session. Prints its flag word and step line.
#include <cstdio>
#include <cstdlib>

#include "trace/trace.h"

int main(int argc, char** argv) {
    ResolveTraceWriter();
    RegisterTraceProvider();
    std::printf("flags=0x%x logger=%s\n", static_cast<unsigned>(g_TraceProviderState.flags.load()),
                g_TraceProviderState.loggerHandle.load() ? "set" : "none");
    int line = 0;
    {
        TraceHelper trace("ChildFunction");
        line = __LINE__ + 1;
        TRACE_STEP(E_ACCESSDENIED, W("Open"), W("FAILED(hr)"));
        TRACE_STEP(S_OK, W("Read"), W("unused"));
        WriteTraceRecord(TRACE_INFO, TraceUnit::ScriptablePluginObject, ScriptablePluginObject_ArgDoubleValue,
                         std::uint32_t{1}, 2.5);
        // A message the tool has no text for: its values are shown by their bytes.
        WriteTraceRecord(TRACE_INFO, TraceUnit::FoundationLibrary, 999, W("wide"), "narrow", std::int32_t{-3});
    }
    UnregisterTraceProvider();
    std::printf("line=%d\n", line);
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
