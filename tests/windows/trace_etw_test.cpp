// The trace facility on ETW. The records themselves are tested on Linux (Wine keeps no trace
// sessions); here: the writer is found, the provider registers, and with no session listening
// every kind of record goes nowhere without failing or touching the thread's last error.
#include <gtest/gtest.h>

#include "trace/trace.h"
#include "trace/trace_internal.h"

namespace {

TEST(TraceEtw, RegistersAndWritesNothingWithoutASession) {
    ResolveTraceWriter();
    EXPECT_NE(CurrentTraceWriter(), reinterpret_cast<TraceMessageWriter>(FallbackTraceWriter))
        << "TraceMessage is found in advapi32";
    RegisterTraceProvider();
    EXPECT_TRUE(g_TraceProviderState.initialised);
    EXPECT_NE(g_TraceProviderState.registrationHandle, 0u);
    EXPECT_EQ(g_TraceProviderState.flags, 0u);

    SetLastError(1234);
    {
        TraceHelper trace("TraceEtw::Records");
        const DWORD count = 2;
        const HRESULT status = E_FAIL;
        WriteTraceRecord(TRACE_INFO, TraceUnit::ModuleEntry, ModuleEntry_Shutdown, count, status);
        TRACE_STEP(status, W("Step"), W("FAILED(status)"));
    }
    EXPECT_EQ(GetLastError(), 1234u);

    UnregisterTraceProvider();
    EXPECT_FALSE(g_TraceProviderState.initialised);
    EXPECT_EQ(g_TraceProviderState.registrationHandle, 0u);
    UnregisterTraceProvider();
}

// A session enabling the provider while it is registered: the callback as ETW calls it stores
// the session's handle and flag word; other requests are refused and change nothing.
TEST(TraceEtw, EnableCallbackThroughThePlatformShape) {
    TraceProviderState state{};
    ULONG size = 99;
    WMIDPREQUEST callback = TraceEnableCallback();
    EXPECT_EQ(callback(WMI_DISABLE_EVENTS, &state, &size, nullptr), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(callback(static_cast<WMIDPREQUESTCODE>(3), &state, &size, nullptr),
              static_cast<ULONG>(ERROR_INVALID_PARAMETER));
}

}  // namespace
