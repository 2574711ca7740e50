// Provider state, registration, the enable callback and the boot-time logger settings.
#include <cstring>

#include "pal/etw.h"
#include "pal/registry.h"
#include "trace/trace.h"
#include "trace/trace_internal.h"

// Zero-initialised, so initialised stays false and TraceEnabled stays false until
// RegisterTraceProvider runs.
TraceProviderState g_TraceProviderState{};

namespace {

// The key is opened under HKEY_LOCAL_MACHINE.
constexpr WCHAR kGlobalLoggerKey[] = W("SYSTEM\\CurrentControlSet\\Control\\Wmi\\GlobalLogger");

// Closes a registry key on every path.
class RegistryKey {
public:
    RegistryKey() = default;
    // Only a key that was set is closed.
    ~RegistryKey() {
        if (m_key) RegCloseKey(m_key);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY* Out() { return &m_key; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// A 32-bit value; false when it is missing or of another type or size.
bool QueryDword(HKEY key, const WCHAR* name, DWORD* value) {
    DWORD type = 0;
    // The size goes in as the buffer size and comes back as the stored size, which is checked
    // afterwards.
    DWORD size = sizeof *value;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof *value;
}

}  // namespace

void FormatTraceGuid(const GUID& guid, WCHAR (&text)[37]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::size_t at = 0;
    auto hex = [&](std::uint64_t value, int digits) {
        // Writes the most significant digit first. For example, Data2 0x0c2a with 4 digits becomes
        // "0c2a".
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text[at++] = kDigits[(value >> shift) & 0xF];
    };
    hex(guid.Data1, 8);
    text[at++] = u'-';
    hex(guid.Data2, 4);
    text[at++] = u'-';
    hex(guid.Data3, 4);
    text[at++] = u'-';
    // The first two bytes of Data4 form the fourth group and the other six the fifth. That makes
    // 8+4+4+4+12 digits plus 4 hyphens, 36 characters, with the terminator at index 36.
    hex(guid.Data4[0], 2);
    hex(guid.Data4[1], 2);
    text[at++] = u'-';
    for (int i = 2; i < 8; ++i) hex(guid.Data4[i], 2);
    text[at] = 0;
}

TRACEHANDLE QueryGlobalLoggerHandle() {
    EVENT_TRACE_PROPERTIES properties{};
    properties.Wnode.BufferSize = sizeof properties;
    properties.Wnode.Flags = WNODE_FLAG_TRACED_GUID;
    // The logger is queried by name. ERROR_MORE_DATA is treated like success, and the handle is
    // read from HistoricalContext.
    const ULONG status = ControlTraceW(0, W("GlobalLogger"), &properties, EVENT_TRACE_CONTROL_QUERY);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return 0;
    return properties.Wnode.HistoricalContext;
}

void ReadGlobalLoggerSettings() {
    RegistryKey globalLogger;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kGlobalLoggerKey, 0, KEY_READ, globalLogger.Out()) != ERROR_SUCCESS)
        return;
    DWORD start = 0;
    // Start missing or equal to 0 ends the read before the provider's key is opened.
    if (!QueryDword(globalLogger.Get(), W("Start"), &start) || start == 0) return;

    WCHAR guidText[37];
    // The provider's subkey is named by its identifier in the braceless lower-case form.
    FormatTraceGuid(kTraceControlGuid, guidText);
    RegistryKey provider;
    if (RegOpenKeyExW(globalLogger.Get(), guidText, 0, KEY_READ, provider.Out()) != ERROR_SUCCESS) return;
    DWORD flags = 0;
    DWORD level = 0;
    // A missing value, or one of another type or size, counts as 0.
    if (!QueryDword(provider.Get(), W("Flags"), &flags)) flags = 0;
    if (!QueryDword(provider.Get(), W("Level"), &level)) level = 0;

    // The settings apply only when Start is exactly 1.
    if (start != 1) return;
    const TRACEHANDLE logger = QueryGlobalLoggerHandle();
    // The handle is stored even when it is 0, but level and flags change only when a logger runs.
    // Level keeps its low byte, and flags lose the top bit, so 0x80000004 becomes 0x4.
    g_TraceProviderState.loggerHandle.store(logger, std::memory_order_relaxed);
    if (logger != 0) {
        g_TraceProviderState.level.store(static_cast<BYTE>(level & 0xFF), std::memory_order_relaxed);
        g_TraceProviderState.flags.store(flags & 0x7FFFFFFF, std::memory_order_relaxed);
    }
}

ULONG TraceControlCallback(int requestCode, void* context, ULONG* bufferSize, void* buffer) {
    // The buffer size is zeroed first on every request, including rejected ones.
    if (bufferSize) *bufferSize = 0;
    TRACEHANDLE logger = 0;
    BYTE level = 0;
    ULONG flags = 0;
    switch (requestCode) {
    // Enable takes the handle, level and flags from the logger named in the buffer. Disable keeps
    // all three at 0, so TraceEnabled fails for every flag.
    case WMI_ENABLE_EVENTS:
        logger = GetTraceLoggerHandle(buffer);
        level = GetTraceEnableLevel(logger);
        flags = GetTraceEnableFlags(logger);
        break;
    case WMI_DISABLE_EVENTS:
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    // The context is the &state that RegisterTraceProvider passed to RegisterTraceGuidsW.
    auto* state = static_cast<TraceProviderState*>(context);
    if (!state) return ERROR_INVALID_PARAMETER;
    // These are three separate relaxed stores, so a writer may briefly see a mix of old and new
    // values.
    state->loggerHandle.store(logger, std::memory_order_relaxed);
    state->level.store(level, std::memory_order_relaxed);
    state->flags.store(flags, std::memory_order_relaxed);
    return ERROR_SUCCESS;
}

void RegisterTraceProvider() {
    // A second registration without NP_Shutdown in between would leave the first one's watcher
    // running; end it first.
    UnregisterTraceProvider();
    TraceProviderState& state = g_TraceProviderState;
    state.loggerHandle.store(0, std::memory_order_relaxed);
    state.flagWordCount = 1;
    state.level.store(0, std::memory_order_relaxed);
    state.options = 0;
    state.flags.store(0, std::memory_order_relaxed);
    state.registrationHandle = 0;
    // initialised is set before registering, so the enable callback can already fill the state
    // during RegisterTraceGuidsW.
    state.initialised.store(true, std::memory_order_relaxed);

    TRACE_GUID_REGISTRATION traceGuid{&kTraceControlGuid, nullptr};
    RegisterTraceGuidsW(TraceEnableCallback(), &state, &kTraceControlGuid, 1, &traceGuid, nullptr, nullptr,
                        &state.registrationHandle);
    // Boot-time settings are read only when no logger handle has been stored by then.
    if (state.loggerHandle.load(std::memory_order_relaxed) == 0) ReadGlobalLoggerSettings();
}

void UnregisterTraceProvider() {
    TraceProviderState& state = g_TraceProviderState;
    if (!state.initialised.load(std::memory_order_relaxed)) return;
    // A zero handle means no registration is held, so only a real one is released.
    if (state.registrationHandle != 0) {
        UnregisterTraceGuids(state.registrationHandle);
        state.registrationHandle = 0;
    }
    // Writers test this mark, so records stop from here on. Handle, level and flags are left as
    // they were until the next registration resets them.
    state.initialised.store(false, std::memory_order_relaxed);
}
