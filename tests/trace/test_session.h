// A logger session run inside the test process: the same lock, session file and socket as the
// collector of npq-trace, so the sink cannot tell them apart. Also a temporary platform root.
#pragma once
#include <string>
#include <vector>

#include "pal/etw.h"
#include "tests/support/platform_root.h"

namespace tracetest {

using npqtest::TemporaryPlatformRoot;

struct ReceivedRecord {
    TRACEHANDLE handle = 0;
    std::uint32_t sequence = 0;
    std::uint32_t messageFlags = 0;
    GUID guid{};
    WORD number = 0;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::vector<std::vector<BYTE>> values;
};

class TestSession {
public:
    explicit TestSession(ULONG flags, BYTE level = 5, const char* name = pal::etw::kSessionName);
    ~TestSession();  // removes the session file and drops the lock, as a stopping collector does
    TestSession(const TestSession&) = delete;
    TestSession& operator=(const TestSession&) = delete;

    // False when the session could not be set up.
    bool Ok() const { return m_ok; }
    TRACEHANDLE Handle() const { return m_session.handle; }
    // Records received until `count` have come or `timeoutMs` has passed without a new one.
    std::vector<ReceivedRecord> Receive(std::size_t count, int timeoutMs = 2000);

private:
    pal::etw::Session m_session;
    bool m_ok = false;
    int m_lock = -1;
    int m_listener = -1;
    std::vector<int> m_clients;
};

// The bytes of a string value as the facility encodes it.
std::vector<BYTE> NarrowBytes(const char* text);
std::vector<BYTE> WideBytes(const char16_t* text);
std::vector<BYTE> IntBytes(std::int32_t value);

}  // namespace tracetest
