// The trace facility against a real session: records, their identities and values, the flag
// word, the enable callback, the fallback writer and the boot-time settings.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <stdexcept>

#include "pal/etw.h"
#include "pal/registry.h"
#include "tests/trace/test_session.h"
#include "trace/trace.h"
#include "trace/trace_internal.h"

using tracetest::IntBytes;
using tracetest::NarrowBytes;
using tracetest::ReceivedRecord;
using tracetest::WideBytes;

namespace {

// A last-error value that no traced code sets, to show whether trace calls change it.
constexpr DWORD kPoison = 0xdeadbeef;

class TraceTest : public ::testing::Test {
protected:
    // The writer is resolved before any test registers a provider.
    void SetUp() override { ResolveTraceWriter(); }
    // The provider is unregistered before the session ends, so the session's stop does not reach
    // it during teardown.
    void TearDown() override {
        UnregisterTraceProvider();
        m_session.reset();
    }
    // A running session with this flag word, then the provider's registration.
    void Start(ULONG flags, const char* name = pal::etw::kSessionName) {
        // Session first, so the enable arrives inside registration and the provider is enabled
        // when Start returns; an ASSERT here ends only this helper.
        m_session.emplace(flags, 5, name);
        ASSERT_TRUE(m_session->Ok());
        RegisterTraceProvider();
    }
    std::vector<ReceivedRecord> Receive(std::size_t count, int timeoutMs = 2000) {
        return m_session->Receive(count, timeoutMs);
    }
    // Nothing more arrives within a short wait.
    void ExpectNoRecord() { EXPECT_TRUE(Receive(1, 200).empty()); }

    // Declared first so it is destroyed after the session.
    tracetest::TemporaryPlatformRoot m_root;
    std::optional<tracetest::TestSession> m_session;
};

// Compares the unit's GUID, the message number and every value byte for byte.
void ExpectRecord(const ReceivedRecord& record, TraceUnit unit, WORD number,
                  const std::vector<std::vector<BYTE>>& values) {
    EXPECT_TRUE(record.guid == TraceUnitGuid(unit));
    EXPECT_EQ(record.number, number);
    EXPECT_EQ(record.values, values);
}

// The helper is made before the last error is set, so its exit record is written after that, on
// return or during unwinding.
void TracedFunction(bool fail) {
    TraceHelper trace("CTest::TracedFunction");
    SetLastError(ERROR_ACCESS_DENIED);
    if (fail) throw std::runtime_error("leaves by an exception");
}

// A TraceHelper writes an entry record when made and an exit record when destroyed, both with the
// function name. Records carry the session handle, message flags 0x2B, this process id and
// consecutive sequence numbers.
TEST_F(TraceTest, RecordsCarryTheSessionsIdentityAndMessageOptions) {
    Start(TRACE_FUNCTION);
    { TraceHelper trace("NPP_New"); }
    const auto records = Receive(2);
    ASSERT_EQ(records.size(), 2u);
    ExpectRecord(records[0], TraceUnit::Common, Common_Entry, {NarrowBytes("NPP_New")});
    ExpectRecord(records[1], TraceUnit::Common, Common_Exit, {NarrowBytes("NPP_New")});
    EXPECT_EQ(records[0].handle, m_session->Handle());
    EXPECT_EQ(records[0].messageFlags, 0x2Bu);
    EXPECT_EQ(records[0].pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(records[1].sequence, records[0].sequence + 1);
}

TEST_F(TraceTest, EachRecordKindIsGatedByItsOwnBit) {
    struct Case {
        ULONG flags;
        std::vector<WORD> expected;  // in the order written below
    };
    // With TRACE_INFO only the succeeding status becomes a step record; E_FAIL is an error and
    // needs TRACE_ERROR.
    const Case cases[] = {
        {0, {}},
        {TRACE_FUNCTION, {Common_Entry, Common_Exit}},
        {TRACE_ERROR, {Common_Error}},
        {TRACE_INFO, {Common_Step, 30}},
        {TRACE_CRITICAL, {31}},
        {0xFFFFFFF0, {}},  // only unknown bits
        {0xF, {Common_Entry, Common_Error, Common_Step, 30, 31, Common_Exit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        // Start creates session and registration afresh each round, and the round ends with both
        // gone.
        Start(c.flags);
        {
            TraceHelper trace("Gated");
            TraceStatus(E_FAIL, W("Open"));
            TraceStatus(S_OK, W("Read"));
            WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, 30, std::int32_t{1});
            WriteTraceRecord(TRACE_CRITICAL, TraceUnit::CryptoAgent, 31);
        }
        std::vector<WORD> numbers;
        // Asks for exactly the expected count with a 300 ms wait.
        for (const auto& record : Receive(c.expected.size(), 300)) numbers.push_back(record.number);
        EXPECT_EQ(numbers, c.expected);
        // Receive with a count of zero returns at once, so an empty row needs this separate 200 ms
        // check.
        if (c.expected.empty()) ExpectNoRecord();
        UnregisterTraceProvider();
        m_session.reset();
    }
}

TEST_F(TraceTest, WithoutASessionNothingIsWrittenAndTheLastErrorIsTheFunctions) {
    // Registered with no session, nothing is enabled, and the function's own last error survives
    // its exit record.
    RegisterTraceProvider();
    EXPECT_FALSE(TraceEnabled(TRACE_FUNCTION | TRACE_ERROR | TRACE_INFO | TRACE_CRITICAL));
    SetLastError(kPoison);
    TracedFunction(false);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A session that starts later receives nothing of what was written before it.
    m_session.emplace(0xF);
    ASSERT_TRUE(m_session->Ok());
    // Nothing written before the session started arrives.
    ExpectNoRecord();
}

TEST_F(TraceTest, EntryAndExitKeepTheLastErrorAndFrameAnException) {
    // Entry and exit keep the last error as it was; exit records are written even when the
    // function leaves by exception.
    Start(0xF);
    SetLastError(kPoison);
    {
        TraceHelper trace("Outer");
        EXPECT_EQ(GetLastError(), kPoison);  // the entry record left it alone
    }
    EXPECT_EQ(GetLastError(), kPoison);
    EXPECT_THROW(TracedFunction(true), std::runtime_error);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The first two records are Outer's entry and exit.
    const auto records = Receive(4);
    ASSERT_EQ(records.size(), 4u);
    ExpectRecord(records[2], TraceUnit::Common, Common_Entry, {NarrowBytes("CTest::TracedFunction")});
    ExpectRecord(records[3], TraceUnit::Common, Common_Exit, {NarrowBytes("CTest::TracedFunction")});
}

TEST(TraceValueTest, EncodingsFollowTheRecordFormat) {
    // A null narrow string is sent as NULL, an empty one as a single zero, a null wide string as
    // NULL and an empty wide one as <NULL>. Integers, HRESULTs and bools take four bytes and
    // doubles eight, low byte first.
    auto bytes = [](const TraceValue& value) {
        const auto* data = static_cast<const BYTE*>(value.Data());
        return std::vector<BYTE>(data, data + value.Size());
    };
    EXPECT_EQ(bytes(TraceValue(static_cast<const char*>(nullptr))), NarrowBytes("NULL"));
    EXPECT_EQ(bytes(TraceValue("")), std::vector<BYTE>{0});
    EXPECT_EQ(bytes(TraceValue("ab")), NarrowBytes("ab"));
    EXPECT_EQ(bytes(TraceValue(static_cast<const WCHAR*>(nullptr))), WideBytes(u"NULL"));
    // Six UTF-16 units of <NULL> plus the terminator, two bytes each, make 14.
    EXPECT_EQ(bytes(TraceValue(W(""))).size(), 14u);
    EXPECT_EQ(bytes(TraceValue(W(""))), WideBytes(u"<NULL>"));
    EXPECT_EQ(bytes(TraceValue(W("\u4e2d"))), (std::vector<BYTE>{0x2d, 0x4e, 0, 0}));
    EXPECT_EQ(bytes(TraceValue(std::int32_t{-2})), (std::vector<BYTE>{0xfe, 0xff, 0xff, 0xff}));
    EXPECT_EQ(bytes(TraceValue(HRESULT{E_FAIL})), (std::vector<BYTE>{0x05, 0x40, 0x00, 0x80}));
    EXPECT_EQ(bytes(TraceValue(true)), (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(bytes(TraceValue(false)), (std::vector<BYTE>{0, 0, 0, 0}));
    // 1.5 is 0x3FF8000000000000 as an IEEE double, sent low byte first.
    EXPECT_EQ(bytes(TraceValue(1.5)), (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0xf8, 0x3f}));
}

// FAILED, the sign bit, chooses error or step: 0x80000000 and E_FAIL become error records, and
// S_OK, S_FALSE and 0x7FFFFFFF become steps. Each record carries the name and the code unchanged.
TEST_F(TraceTest, ErrorOrStepFollowsTheSignOfTheStatus) {
    Start(TRACE_ERROR | TRACE_INFO);
    const HRESULT codes[] = {MakeHresult(0x80000000), E_FAIL, S_OK, S_FALSE, 0x7FFFFFFF};
    for (HRESULT code : codes) TraceStatus(code, W("Step"));
    // A null step name is sent as NULL and an empty one as <NULL>, as TraceValue does for wide
    // strings.
    TraceStatus(S_OK, nullptr);
    TraceStatus(S_OK, W(""));
    const auto records = Receive(7);
    ASSERT_EQ(records.size(), 7u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ExpectRecord(records[i], TraceUnit::Common, FAILED(codes[i]) ? Common_Error : Common_Step,
                     {WideBytes(u"Step"), IntBytes(codes[i])});
    }
    EXPECT_EQ(records[5].values[0], WideBytes(u"NULL"));
    EXPECT_EQ(records[6].values[0], WideBytes(u"<NULL>"));
}

TEST_F(TraceTest, StepLabelsAreComposedOnlyWhenWanted) {
    // For a failure, TRACE_STEP writes an error record whose label carries the file's base name
    // and line, the function, the step and the reason. For a success it writes a step record with
    // only function and step.
    Start(TRACE_ERROR);
    TraceHelper trace("CCryptoAgent::SelectCertificate");
    // __LINE__ + 1 is the line of the TRACE_STEP below, which the label must name.
    const int line = __LINE__ + 1;
    TRACE_STEP(E_ACCESSDENIED, W("ConvertStringToBinaryData"), W("FAILED(hResult)"));
    TRACE_STEP(S_FALSE, W("CertOpenStore"), W("unused"));  // no TRACE_INFO: not written
    // Asks for two with a short wait to show that only one came.
    const auto errors = Receive(2, 300);
    ASSERT_EQ(errors.size(), 1u);
    const std::string expected = "[trace_test.cpp(" + std::to_string(line) +
                                 "):] CCryptoAgent::SelectCertificate - ConvertStringToBinaryData [Reason:FAILED(hResult)]";
    // The expected text is ASCII, so widening it char by char gives the same UTF-16 text.
    std::u16string wide(expected.begin(), expected.end());
    ExpectRecord(errors[0], TraceUnit::Common, Common_Error, {WideBytes(wide.c_str()), IntBytes(E_ACCESSDENIED)});

    // Replaces the session with one enabling only TRACE_INFO while the helper from above stays in
    // scope.
    Start(TRACE_INFO);
    TRACE_STEP(S_FALSE, W("CertOpenStore"), W("unused"));
    const auto records = Receive(1);
    ASSERT_EQ(records.size(), 1u);
    // A step that succeeded is sent with status 0.
    ExpectRecord(records[0], TraceUnit::Common, Common_Step,
                 {WideBytes(u"CCryptoAgent::SelectCertificate - CertOpenStore"), IntBytes(0)});
}

// The buffer is filled with 0xFF first so the terminator is seen to be written. The 1000-unit step
// is cut to kTraceLabelSize - 1 units, the path is cut to its base name, and a negative line is
// kept.
TEST(TraceLabelTest, LongPartsAreCutToTheBuffer) {
    std::u16string step(1000, u's');
    WCHAR label[kTraceLabelSize];
    std::memset(label, 0xFF, sizeof label);
    ComposeTraceLabel(label, true, "/a/b/c.cpp", -7, "F", step.c_str(), W("r"));
    EXPECT_EQ(pal_wcslen(label), kTraceLabelSize - 1);
    EXPECT_EQ(std::u16string(label, 14), u"[c.cpp(-7):] F");
    // Without a location there is no bracket part and a null reason adds nothing. The UTF-8 bytes
    // of one character become U+4E2D, and the stray 0xFF byte becomes U+FFFD.
    ComposeTraceLabel(label, false, nullptr, 0, "\xe4\xb8\xad\xff", W("x"), nullptr);
    EXPECT_EQ(std::u16string(label), u"\u4e2d\ufffd - x");
}

// Calls the callback directly with a state of the test's own.
TEST_F(TraceTest, ControlCallbackEnablesDisablesAndRefusesOtherRequests) {
    m_session.emplace(0x6, 3);
    ASSERT_TRUE(m_session->Ok());
    // A null properties pointer is refused.
    ASSERT_EQ(ControlTraceW(0, W("npq-trace"), nullptr, 0), ERROR_INVALID_PARAMETER);
    EVENT_TRACE_PROPERTIES properties{};
    properties.Wnode.BufferSize = sizeof properties;
    // The session is found by name before the callback is asked for it by handle.
    ASSERT_EQ(ControlTraceW(0, W("npq-trace"), &properties, EVENT_TRACE_CONTROL_QUERY), ERROR_SUCCESS);

    TraceProviderState state{};
    WNODE_HEADER wnode{};
    // The enable takes the logger handle from HistoricalContext; the flag word and level it keeps
    // are the session's, here 0x6 and 3.
    wnode.HistoricalContext = m_session->Handle();
    // Set to 99 to show that the callback zeroes it.
    ULONG size = 99;
    EXPECT_EQ(TraceControlCallback(WMI_ENABLE_EVENTS, &state, &size, &wnode), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(state.loggerHandle.load(), m_session->Handle());
    EXPECT_EQ(state.flags.load(), 0x6u);
    EXPECT_EQ(state.level.load(), 3);

    // Any other request is refused, zeroes the size and leaves the state as it was.
    for (int request : {0, 1, 3, 6, 7, -1}) {
        size = 99;
        EXPECT_EQ(TraceControlCallback(request, &state, &size, &wnode), ERROR_INVALID_PARAMETER) << request;
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(state.flags.load(), 0x6u);
        EXPECT_EQ(state.loggerHandle.load(), m_session->Handle());
    }

    // Disable clears handle, flags and level and needs no buffer.
    EXPECT_EQ(TraceControlCallback(WMI_DISABLE_EVENTS, &state, &size, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(state.loggerHandle.load(), 0u);
    EXPECT_EQ(state.flags.load(), 0u);
    EXPECT_EQ(state.level.load(), 0);
}

// A session started after registration reaches the provider through the sink's watcher. The test
// therefore polls up to five seconds, 500 times 10 ms, for the start and again for the stop.
TEST_F(TraceTest, SessionStartAndStopReachTheProviderLater) {
    RegisterTraceProvider();
    EXPECT_FALSE(TraceEnabled(TRACE_INFO));
    m_session.emplace(TRACE_INFO);
    ASSERT_TRUE(m_session->Ok());
    for (int i = 0; i < 500 && !TraceEnabled(TRACE_INFO); ++i) usleep(10000);
    ASSERT_TRUE(TraceEnabled(TRACE_INFO));
    EXPECT_EQ(g_TraceProviderState.loggerHandle.load(), m_session->Handle());
    TraceStatus(S_OK, W("after start"));
    EXPECT_EQ(Receive(1).size(), 1u);

    m_session.reset();
    for (int i = 0; i < 500 && TraceEnabled(TRACE_INFO); ++i) usleep(10000);
    EXPECT_FALSE(TraceEnabled(TRACE_INFO));
    EXPECT_EQ(g_TraceProviderState.loggerHandle.load(), 0u);
}

// Unregistering clears the registration handle and a second call does nothing. Afterwards no
// writer sends a record or changes the last error.
TEST_F(TraceTest, UnregisteringTwiceIsHarmlessAndSilencesTheProvider) {
    Start(0xF);
    EXPECT_NE(g_TraceProviderState.registrationHandle, 0u);
    UnregisterTraceProvider();
    EXPECT_EQ(g_TraceProviderState.registrationHandle, 0u);
    UnregisterTraceProvider();
    EXPECT_FALSE(TraceEnabled(TRACE_INFO));
    SetLastError(kPoison);
    { TraceHelper trace("AfterShutdown"); }
    TraceStatus(E_FAIL, W("AfterShutdown"));
    WriteTraceRecord(TRACE_INFO, TraceUnit::ModuleEntry, 10);
    EXPECT_EQ(GetLastError(), kPoison);
    ExpectNoRecord();
}

// Eight arguments give one record 10 with the count, then for each argument a record numbered by
// its type with its index. Bool, int32 and double add a second record with index and value, while
// string and object carry no value; the unknown type 42 gets 21.
TEST_F(TraceTest, ScriptArgumentsAreDescribedByType) {
    Start(TRACE_INFO);
    NPVariant args[8]{};
    args[0].type = NPVariantType_Void;
    args[1].type = NPVariantType_Null;
    args[2].type = NPVariantType_Bool;
    args[2].value.boolValue = true;
    args[3].type = NPVariantType_Int32;
    args[3].value.intValue = -5;
    args[4].type = NPVariantType_Double;
    args[4].value.doubleValue = 2.5;
    args[5].type = NPVariantType_String;
    args[6].type = NPVariantType_Object;
    args[7].type = static_cast<NPVariantType>(42);
    SetLastError(kPoison);
    TraceParameterInfo(args, 8);
    EXPECT_EQ(GetLastError(), kPoison);

    // The double's eight bytes as they lie in memory, matching TraceValue's encoding.
    std::vector<BYTE> two_point_five(8);
    const double value = 2.5;
    std::memcpy(two_point_five.data(), &value, 8);
    const std::vector<std::pair<WORD, std::vector<std::vector<BYTE>>>> expected = {
        {10, {IntBytes(8)}},
        {11, {IntBytes(0)}},
        {12, {IntBytes(1)}},
        {13, {IntBytes(2)}},
        {14, {IntBytes(2), IntBytes(1)}},
        {15, {IntBytes(3)}},
        {16, {IntBytes(3), IntBytes(-5)}},
        {17, {IntBytes(4)}},
        {18, {IntBytes(4), two_point_five}},
        {19, {IntBytes(5)}},
        {20, {IntBytes(6)}},
        {21, {IntBytes(7)}},
    };
    const auto records = Receive(expected.size());
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectRecord(records[i], TraceUnit::ScriptablePluginObject, expected[i].first, expected[i].second);
    }
}

// After ResolveTraceWriter the writer is the platform's TraceMessage, not the fallback.
TEST_F(TraceTest, TheWriterIsThePlatformsTraceMessage) {
    EXPECT_EQ(reinterpret_cast<void*>(CurrentTraceWriter()), reinterpret_cast<void*>(&TraceMessage));
}

// ---- Fallback writer: what TraceEvent is given ----

struct CapturedEvent {
    TRACEHANDLE logger;
    EVENT_TRACE_HEADER header;
    // One MOF_FIELD per descriptor that followed the header.
    std::vector<MOF_FIELD> fields;
    std::vector<std::vector<BYTE>> data;  // what each descriptor points at
};

// The descriptors follow the header, and their count is (Size - header size) / sizeof(MOF_FIELD),
// e.g. (96 - 48) / 16 = 3. Each descriptor's bytes are copied during the call so the checks do not
// depend on the writer's memory afterwards.
void Capture(TRACEHANDLE logger, const EVENT_TRACE_HEADER* event, void* context) {
    CapturedEvent captured{logger, *event, {}, {}};
    const auto* fields = reinterpret_cast<const MOF_FIELD*>(event + 1);
    for (std::size_t i = 0; i < (event->Size - sizeof *event) / sizeof(MOF_FIELD); ++i) {
        captured.fields.push_back(fields[i]);
        const auto* data = reinterpret_cast<const BYTE*>(static_cast<std::uintptr_t>(fields[i].DataPtr));
        captured.data.emplace_back(data, data + fields[i].Length);
    }
    static_cast<std::vector<CapturedEvent>*>(context)->push_back(std::move(captured));
}

class FallbackWriterTest : public ::testing::Test {
protected:
    // The observer is cleared in TearDown so no later test calls into this fixture's m_events.
    void SetUp() override { pal::etw::SetTraceEventObserver(Capture, &m_events); }
    void TearDown() override { pal::etw::SetTraceEventObserver(nullptr, nullptr); }
    std::vector<CapturedEvent> m_events;
    // The fallback passes this GUID's own address in GuidPtr, which the first test checks.
    const GUID& m_guid = TraceUnitGuid(TraceUnit::Encodings);
};

// The message number gets its own two-byte descriptor before the values, so two values make three
// descriptors.
TEST_F(FallbackWriterTest, FewValuesGetOneDescriptorEach) {
    const std::int32_t number = 7;
    const char text[] = "abc";
    ASSERT_EQ(FallbackTraceWriter(42, 0x2B, &m_guid, 12, &number, sizeof number, text, sizeof text,
                                  static_cast<const void*>(nullptr)),
              ERROR_SUCCESS);
    ASSERT_EQ(m_events.size(), 1u);
    const CapturedEvent& event = m_events[0];
    EXPECT_EQ(event.logger, 42u);
    // The 48-byte header plus three 16-byte descriptors: 48 + 16 * 3 = 96.
    EXPECT_EQ(event.header.Size, 48 + 16 * 3);
    EXPECT_EQ(event.header.Class.Type, 0xFF);
    EXPECT_EQ(event.header.Flags, 0x001A0000u);
    EXPECT_EQ(event.header.GuidPtr, reinterpret_cast<std::uintptr_t>(&m_guid));
    EXPECT_EQ(event.header.ThreadId, 0u);
    EXPECT_EQ(event.header.TimeStamp, 0);
    ASSERT_EQ(event.fields.size(), 3u);
    EXPECT_EQ(event.data[0], (std::vector<BYTE>{12, 0}));
    EXPECT_EQ(event.data[1], IntBytes(7));
    EXPECT_EQ(event.data[2], NarrowBytes("abc"));
    // All descriptors have DataType 0, and ThreadId and TimeStamp are left zero.
    for (const auto& field : event.fields) EXPECT_EQ(field.DataType, 0u);
}

// The number and seven values fit in eight descriptors, 48 + 16 * 8 = 176 bytes. With eight
// values, the values are copied together into one descriptor after the number's, 48 + 16 * 2 = 80.
TEST_F(FallbackWriterTest, MoreThanSevenValuesAreCombined) {
    const BYTE v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const void* end = nullptr;
    FallbackTraceWriter(1, 0x2B, &m_guid, 10, &v[0], 1, &v[1], 1, &v[2], 1, &v[3], 1, &v[4], 1, &v[5], 1, &v[6], 1,
                        end);
    FallbackTraceWriter(1, 0x2B, &m_guid, 11, &v[0], 1, &v[1], 1, &v[2], 1, &v[3], 1, &v[4], 1, &v[5], 1, &v[6], 1,
                        &v[7], 1, end);
    ASSERT_EQ(m_events.size(), 2u);
    EXPECT_EQ(m_events[0].header.Size, 48 + 16 * 8);
    EXPECT_EQ(m_events[0].fields.size(), 8u);
    EXPECT_EQ(m_events[1].header.Size, 80);
    ASSERT_EQ(m_events[1].fields.size(), 2u);
    EXPECT_EQ(m_events[1].data[0], (std::vector<BYTE>{11, 0}));
    EXPECT_EQ(m_events[1].data[1], std::vector<BYTE>(v, v + 8));
}

// A single 8192-byte value passes, while 8000 + 193 = 8193 bytes are dropped. 16 + 0xFFFFFFF8 is
// dropped too, though in 32 bits it would wrap to 8. Each call still returns ERROR_SUCCESS, and
// only the first is seen.
TEST_F(FallbackWriterTest, RecordsOverTheLimitAreDroppedQuietly) {
    std::vector<BYTE> big(8192, 0xAB);
    const void* end = nullptr;
    EXPECT_EQ(FallbackTraceWriter(1, 0x2B, &m_guid, 10, big.data(), std::size_t{8192}, end), ERROR_SUCCESS);
    EXPECT_EQ(FallbackTraceWriter(1, 0x2B, &m_guid, 10, big.data(), std::size_t{8000}, big.data(), std::size_t{193},
                                  end),
              ERROR_SUCCESS);
    // A length that would wrap a 32-bit sum.
    EXPECT_EQ(FallbackTraceWriter(1, 0x2B, &m_guid, 10, big.data(), std::size_t{16}, big.data(),
                                  std::size_t{0xFFFFFFF8}, end),
              ERROR_SUCCESS);
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].data[1].size(), 8192u);
}

// ---- Boot-time logger settings ----

class GlobalLoggerTest : public TraceTest {
protected:
    // Start goes on the GlobalLogger key, and Flags and Level on a subkey named by the control
    // GUID's text; every value is a four-byte REG_DWORD.
    void WriteSettings(DWORD start, DWORD flags, DWORD level) {
        HKEY global = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W("SYSTEM\\CurrentControlSet\\Control\\Wmi\\GlobalLogger"), 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &global, nullptr),
                  ERROR_SUCCESS);
        HKEY provider = nullptr;
        // 36 characters of GUID text plus the terminator.
        WCHAR guid[37];
        FormatTraceGuid(kTraceControlGuid, guid);
        ASSERT_EQ(RegCreateKeyExW(global, guid, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &provider, nullptr),
                  ERROR_SUCCESS);
        auto set = [](HKEY key, const WCHAR* name, DWORD value) {
            EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
                      ERROR_SUCCESS);
        };
        set(global, W("Start"), start);
        set(provider, W("Flags"), flags);
        set(provider, W("Level"), level);
        RegCloseKey(provider);
        RegCloseKey(global);
    }
};

// Lower-case hex in groups of 8-4-4-4-12 without braces, the first two bytes of Data4 forming the
// fourth group.
TEST(TraceGuidTest, ControlIdentifierIsWrittenAsTheRegistryNamesIt) {
    WCHAR text[37];
    FormatTraceGuid(GUID{0x0A0B0C0D, 0x1E2F, 0x3A4B, {0xC5, 0xD6, 0xE7, 0xF8, 0x09, 0x1A, 0x2B, 0x3C}}, text);
    EXPECT_EQ(std::u16string(text), u"0a0b0c0d-1e2f-3a4b-c5d6-e7f8091a2b3c");
}

// Start 1 with a running GlobalLogger session enables the provider at registration from the
// settings, not from the session's flag word 0. 0xFFFFFFFF becomes 0x7FFFFFFF, and level 0x104 is
// read as 4.
TEST_F(GlobalLoggerTest, StartOneWithARunningBootTimeLoggerEnablesWithoutBit31) {
    WriteSettings(1, 0xFFFFFFFF, 0x104);
    Start(0, pal::etw::kGlobalLoggerName);
    EXPECT_EQ(g_TraceProviderState.flags.load(), 0x7FFFFFFFu);
    EXPECT_EQ(g_TraceProviderState.level.load(), 4);
    EXPECT_EQ(g_TraceProviderState.loggerHandle.load(), m_session->Handle());
    TraceStatus(S_OK, W("boot"));
    const auto records = Receive(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].handle, m_session->Handle());
}

TEST_F(GlobalLoggerTest, OtherSettingsOrNoBootTimeLoggerLeaveTheProviderSilent) {
    struct Case {
        DWORD start;
        bool bootTimeLogger;
    };
    // Start 0, Start 2, and Start 1 without a boot-time session each leave the provider disabled.
    for (const Case c : {Case{0, true}, Case{2, true}, Case{1, false}}) {
        SCOPED_TRACE(testing::Message() << "Start " << c.start << " logger " << c.bootTimeLogger);
        WriteSettings(c.start, 0xF, 5);
        if (c.bootTimeLogger) m_session.emplace(0, 5, pal::etw::kGlobalLoggerName);
        RegisterTraceProvider();
        EXPECT_EQ(g_TraceProviderState.flags.load(), 0u);
        EXPECT_EQ(g_TraceProviderState.loggerHandle.load(), 0u);
        // Each round ends without registration or session, so the next starts afresh.
        UnregisterTraceProvider();
        m_session.reset();
    }
}

// With an ordinary session the settings are ignored: the session's 0x8 applies, and no boot-time
// logger handle is found.
TEST_F(GlobalLoggerTest, AnOrdinarySessionIsNotTheBootTimeLogger) {
    WriteSettings(1, 0x1, 5);
    Start(0x8);
    EXPECT_EQ(g_TraceProviderState.flags.load(), 0x8u);
    EXPECT_EQ(QueryGlobalLoggerHandle(), 0u);
}

}  // namespace
