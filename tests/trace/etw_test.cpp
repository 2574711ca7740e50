// The platform's event-tracing sink: registration and the enable callback, session discovery,
// the boot-time logger query, record sending and the built-in library lookup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "pal/etw.h"
#include "pal/library.h"
#include "tests/trace/test_session.h"

namespace {

// The provider identity every test registers and passes to TraceMessage; the received records are
// checked to carry it back.
constexpr GUID kControl{0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};

// One callback invocation; logger, flags and level stay zero for any request other than
// WMI_ENABLE_EVENTS.
struct Call {
    int request;
    TRACEHANDLE logger;
    ULONG flags;
    BYTE level;
};

// Records what the enable callback is told, on whichever thread tells it.
struct CallLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;

    // Waits up to five seconds for at least count calls and returns false on timeout, so a test
    // can assert on it instead of sleeping a fixed time.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return calls.size() >= count; });
    }
    // A copy taken under the lock, since the callback may still append from the sink's thread
    // while the test reads.
    std::vector<Call> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// context is the CallLog given to RegisterTraceGuidsW. Only an enable request carries a logger
// handle in buffer, and flags and level are queried from that handle; *size is set to zero because
// nothing is handed back.
ULONG Callback(int request, void* context, ULONG* size, void* buffer) {
    auto* log = static_cast<CallLog*>(context);
    Call call{request, 0, 0, 0};
    if (request == WMI_ENABLE_EVENTS) {
        call.logger = GetTraceLoggerHandle(buffer);
        call.flags = GetTraceEnableFlags(call.logger);
        call.level = GetTraceEnableLevel(call.logger);
    }
    *size = 0;
    std::lock_guard lock(log->mutex);
    log->calls.push_back(call);
    log->changed.notify_all();
    return ERROR_SUCCESS;
}

class EtwTest : public ::testing::Test {
protected:
    // Unregistering before the session stops keeps the session's end from reaching the callback;
    // m_registration is zero when a test has already unregistered.
    void TearDown() override {
        if (m_registration) {
            EXPECT_EQ(UnregisterTraceGuids(m_registration), ERROR_SUCCESS);
        }
        m_session.reset();
    }
    // A fatal ASSERT here ends only this helper, not the calling test.
    void Register() {
        TRACE_GUID_REGISTRATION guid{&kControl, nullptr};
        ASSERT_EQ(RegisterTraceGuidsW(Callback, &m_log, &kControl, 1, &guid, nullptr, nullptr, &m_registration),
                  ERROR_SUCCESS);
        EXPECT_NE(m_registration, 0u);
    }

    // Declared first, so it is destroyed last, after the session and the registration.
    tracetest::TemporaryPlatformRoot m_root;
    CallLog m_log;
    TRACEHANDLE m_registration = 0;
    // Optional so each test decides when the session starts and can stop it with reset().
    std::optional<tracetest::TestSession> m_session;
};

// With the session already running, the enable comes synchronously inside registration, carrying
// the session's flags 0x6 and level 4.
TEST_F(EtwTest, ARunningSessionEnablesDuringRegistration) {
    m_session.emplace(0x6, 4);
    ASSERT_TRUE(m_session->Ok());
    Register();
    const auto calls = m_log.Calls();  // no waiting: it ran before RegisterTraceGuidsW returned
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request, WMI_ENABLE_EVENTS);
    EXPECT_EQ(calls[0].logger, m_session->Handle());
    EXPECT_EQ(calls[0].flags, 0x6u);
    EXPECT_EQ(calls[0].level, 4);
}

// Registered first, the sink learns of the session's start, its rewritten flags and its removal in
// order: enable with 0x8, enable with 0x3, then disable.
TEST_F(EtwTest, TheWatcherReportsStartsChangesAndStops) {
    Register();
    EXPECT_TRUE(m_log.Calls().empty());
    m_session.emplace(0x8);
    ASSERT_TRUE(m_session->Ok());
    ASSERT_TRUE(m_log.WaitFor(1));

    // The collector rewrites its session file with another flag word.
    pal::etw::Session changed;
    // Reads back the file the TestSession wrote, so only the flag word differs in what is written
    // again.
    ASSERT_TRUE(pal::etw::ReadSession(&changed));
    changed.flags = 0x3;
    ASSERT_TRUE(pal::etw::WriteSession(changed));
    ASSERT_TRUE(m_log.WaitFor(2));

    m_session.reset();
    ASSERT_TRUE(m_log.WaitFor(3));
    const auto calls = m_log.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].request, WMI_ENABLE_EVENTS);
    EXPECT_EQ(calls[0].flags, 0x8u);
    EXPECT_EQ(calls[1].request, WMI_ENABLE_EVENTS);
    EXPECT_EQ(calls[1].flags, 0x3u);
    EXPECT_EQ(calls[2].request, WMI_DISABLE_EVENTS);

    // Unregistered, the callback hears of nothing more.
    EXPECT_EQ(UnregisterTraceGuids(m_registration), ERROR_SUCCESS);
    // The same handle a second time is refused.
    EXPECT_EQ(UnregisterTraceGuids(m_registration), ERROR_INVALID_HANDLE);
    // Zeroed so TearDown does not unregister it a third time.
    m_registration = 0;
    m_session.emplace(0xF);
    // Nothing is expected to arrive, so a fixed wait is the only way to check that no fourth call
    // comes.
    usleep(200000);
    EXPECT_EQ(m_log.Calls().size(), 3u);
}

TEST_F(EtwTest, TheWatcherWaitsForTheTraceFolderToAppear) {
    // The temporary platform root starts without the trace folder; the watcher must notice the
    // session creating it.
    ASSERT_FALSE(std::filesystem::exists(pal::etw::TraceFolder()));
    Register();
    m_session.emplace(0x1);  // creates the folder
    ASSERT_TRUE(m_session->Ok());
    ASSERT_TRUE(m_log.WaitFor(1));
    EXPECT_EQ(m_log.Calls()[0].request, WMI_ENABLE_EVENTS);
}

TEST_F(EtwTest, ASessionFileWithoutItsCollectorIsStale) {
    // This file is written with no TestSession holding the lock or listening on the socket;
    // ReadSession refuses it, a query by name finds nothing, and registration gets no enable.
    std::filesystem::create_directories(pal::etw::TraceFolder());
    pal::etw::Session orphan;
    orphan.handle = 77;
    orphan.flags = 0xF;
    orphan.name = pal::etw::kGlobalLoggerName;
    orphan.socketPath = pal::etw::SocketPath();
    ASSERT_TRUE(pal::etw::WriteSession(orphan));
    pal::etw::Session read;
    EXPECT_FALSE(pal::etw::ReadSession(&read));
    EVENT_TRACE_PROPERTIES properties{};
    // The size must be set: a BufferSize of 100 is refused with ERROR_BAD_LENGTH in the next test.
    properties.Wnode.BufferSize = sizeof properties;
    EXPECT_EQ(ControlTraceW(0, W("GlobalLogger"), &properties, EVENT_TRACE_CONTROL_QUERY),
              ERROR_WMI_INSTANCE_NOT_FOUND);
    Register();
    EXPECT_TRUE(m_log.Calls().empty());
}

// Only a session named kGlobalLoggerName answers the query for GlobalLogger, with its handle in
// HistoricalContext and its flag word in EnableFlags.
TEST_F(EtwTest, ControlTraceAnswersTheBootTimeLoggerByName) {
    EVENT_TRACE_PROPERTIES properties{};
    properties.Wnode.BufferSize = sizeof properties;
    EXPECT_EQ(ControlTraceW(0, W("GlobalLogger"), &properties, EVENT_TRACE_CONTROL_QUERY),
              ERROR_WMI_INSTANCE_NOT_FOUND);
    m_session.emplace(0x5, 5, pal::etw::kGlobalLoggerName);
    ASSERT_TRUE(m_session->Ok());
    EXPECT_EQ(ControlTraceW(0, W("GlobalLogger"), &properties, EVENT_TRACE_CONTROL_QUERY), ERROR_SUCCESS);
    EXPECT_EQ(properties.Wnode.HistoricalContext, m_session->Handle());
    EXPECT_EQ(properties.EnableFlags, 0x5u);
    EXPECT_EQ(ControlTraceW(0, W("npq-trace"), &properties, EVENT_TRACE_CONTROL_QUERY),
              ERROR_WMI_INSTANCE_NOT_FOUND);
    // Control code 1 is refused as unsupported, while a query of the right size succeeds.
    EXPECT_EQ(ControlTraceW(0, W("GlobalLogger"), &properties, 1), ERROR_NOT_SUPPORTED);
    properties.Wnode.BufferSize = 100;
    EXPECT_EQ(ControlTraceW(0, W("GlobalLogger"), &properties, EVENT_TRACE_CONTROL_QUERY), ERROR_BAD_LENGTH);

    // The boot-time logger enables providers through their settings, never through the callback.
    Register();
    EXPECT_TRUE(m_log.Calls().empty());
}

// Values follow the message number as pointer and size pairs ended by a null pointer. Of the four
// calls, two succeed, one names a handle the session does not have and one carries more than a
// record may hold; none of them changes the last error.
TEST_F(EtwTest, TraceMessageSendsOneRecordAndKeepsTheLastError) {
    m_session.emplace(0xF);
    ASSERT_TRUE(m_session->Ok());
    Register();
    const TRACEHANDLE logger = m_session->Handle();
    const std::int32_t value = 0x01020304;
    const char text[] = "xy";
    SetLastError(0xdeadbeef);
    EXPECT_EQ(TraceMessage(logger, 0x2B, &kControl, 33, &value, sizeof value, text, sizeof text, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(TraceMessage(logger, 0x2B, &kControl, 34, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(TraceMessage(logger + 1, 0x2B, &kControl, 35, nullptr), ERROR_INVALID_HANDLE);
    std::vector<BYTE> big(pal::etw::kMaxRecordSize);
    // The values alone already fill kMaxRecordSize, so with the header the record is too long.
    EXPECT_EQ(TraceMessage(logger, 0x2B, &kControl, 36, big.data(), big.size(), nullptr), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(GetLastError(), 0xdeadbeef);

    const auto records = m_session->Receive(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].guid == kControl);
    EXPECT_EQ(records[0].number, 33);
    EXPECT_EQ(records[0].tid, static_cast<std::uint32_t>(gettid()));
    // On this little-endian host 0x01020304 arrives as 4, 3, 2, 1, and sizeof text includes the
    // terminating zero.
    EXPECT_EQ(records[0].values, (std::vector<std::vector<BYTE>>{{4, 3, 2, 1}, {'x', 'y', 0}}));
    EXPECT_EQ(records[1].number, 34);
    EXPECT_TRUE(records[1].values.empty());
    // The two refused calls sent nothing: no further record comes within 200 ms.
    EXPECT_TRUE(m_session->Receive(1, 200).empty());
}

TEST(EtwRecordTest, MalformedRecordsAreRefused) {
    // Magic word first, header size at byte 4, value count at byte 6, then one value. That value
    // is a four-byte length whose low byte sits at its start, followed by two data bytes, which
    // fills the buffer exactly when the length is 2.
    std::vector<BYTE> record(pal::etw::kRecordHeaderSize + 4 + 2, 0);
    const std::uint32_t magic = pal::etw::kRecordMagic;
    std::memcpy(record.data(), &magic, 4);
    record[4] = static_cast<BYTE>(pal::etw::kRecordHeaderSize);
    record[6] = 1;  // one value
    record[pal::etw::kRecordHeaderSize] = 2;  // of two bytes
    pal::etw::RecordView view;
    EXPECT_TRUE(pal::etw::ParseRecord(record.data(), record.size(), &view));
    record[pal::etw::kRecordHeaderSize] = 3;  // longer than what follows
    EXPECT_FALSE(pal::etw::ParseRecord(record.data(), record.size(), &view));
    record[pal::etw::kRecordHeaderSize] = 1;  // bytes left over
    EXPECT_FALSE(pal::etw::ParseRecord(record.data(), record.size(), &view));
    record[pal::etw::kRecordHeaderSize] = 2;
    record[6] = 200;  // more values than a view holds
    EXPECT_FALSE(pal::etw::ParseRecord(record.data(), record.size(), &view));
    // A buffer cut to ten bytes is refused as well.
    EXPECT_FALSE(pal::etw::ParseRecord(record.data(), 10, &view));
}

// advapi32 is found under any letter case, with or without the .dll suffix, and hands out the
// process's own TraceMessage. An unknown export gives null with error 127, other names fail with
// error 126, and a pointer that is no module is refused.
TEST(LibraryTest, TheTraceServiceIsABuiltInLibrary) {
    for (const WCHAR* name : {W("advapi32"), W("ADVAPI32.DLL"), W("AdvApi32.dll")}) {
        HMODULE module = LoadLibraryW(name);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(GetProcAddress(module, "TraceMessage"), reinterpret_cast<void*>(&TraceMessage));
        SetLastError(0xdeadbeef);
        EXPECT_EQ(GetProcAddress(module, "TraceMessageW"), nullptr);
        EXPECT_EQ(GetLastError(), 127u);
        EXPECT_TRUE(FreeLibrary(module));
    }
    for (const WCHAR* name : {W("kernel32"), W("advapi32.dl"), W("advapi3"), W("/lib/advapi32.dll"), W("")}) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(LoadLibraryW(name), nullptr);
        EXPECT_EQ(GetLastError(), 126u);
    }
    int notAModule = 0;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(FreeLibrary(&notAModule));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(&notAModule, "TraceMessage"), nullptr);
}

}  // namespace
