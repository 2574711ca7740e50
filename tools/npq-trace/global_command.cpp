// global: the boot-time logger settings in the machine hive.
#include <cstdio>

#include "pal/registry.h"
#include "tools/npq-trace/commands.h"
#include "trace/trace.h"
#include "trace/trace_internal.h"

namespace npqtrace {
namespace {

constexpr WCHAR kGlobalLoggerKey[] = W("SYSTEM\\CurrentControlSet\\Control\\Wmi\\GlobalLogger");

// Holds one registry key and closes it when destroyed; Out passes its slot to the open and create
// calls.
class Key {
public:
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    HKEY* Out() { return &m_key; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

LONG SetDword(HKEY key, const WCHAR* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// True only when the value exists and has the DWORD type; Show relies on its zero defaults for
// anything missing.
bool GetDword(HKEY key, const WCHAR* name, DWORD* value) {
    DWORD type = 0;
    DWORD size = sizeof *value;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

// Prints the failing step with its status code, adds a hint when access was denied, and returns
// exit status 1.
int Fail(const char* what, LONG status) {
    std::fprintf(stderr, "npq-trace: %s failed with error %d%s\n", what, static_cast<int>(status),
                 status == static_cast<LONG>(ERROR_ACCESS_DENIED) ? " (the machine settings need root)" : "");
    return 1;
}

// A missing key or value shows as 0, so a machine without boot-time logger settings prints Start
// 0, Flags 0x0, Level 0.
int Show() {
    Key global;
    DWORD start = 0, flags = 0, level = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kGlobalLoggerKey, 0, KEY_READ, global.Out()) == ERROR_SUCCESS) {
        GetDword(global.Get(), W("Start"), &start);
        WCHAR guid[37];
        FormatTraceGuid(kTraceControlGuid, guid);
        Key provider;
        // Flags and Level live in a subkey named by the text form of the trace control GUID.
        if (RegOpenKeyExW(global.Get(), guid, 0, KEY_READ, provider.Out()) == ERROR_SUCCESS) {
            GetDword(provider.Get(), W("Flags"), &flags);
            GetDword(provider.Get(), W("Level"), &level);
        }
    }
    std::printf("boot-time logger: Start %u, Flags 0x%X, Level %u\n", start, flags, level);
    return 0;
}

}  // namespace

// A negative argument means the option was not given, and with none given and no off the settings
// are only shown. Start is written on the logger key itself. Flags and Level go on the provider
// subkey, which is created only when one of them is set. The result is shown again afterwards.
int CommandGlobal(long start, long flags, long level, bool off) {
    if (start < 0 && flags < 0 && level < 0 && !off) return Show();
    Key global;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kGlobalLoggerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_WRITE | KEY_READ, nullptr, global.Out(), nullptr);
    if (status != ERROR_SUCCESS) return Fail("opening the boot-time logger key", status);
    if (off) start = 0;
    if (start >= 0 && (status = SetDword(global.Get(), W("Start"), static_cast<DWORD>(start))) != ERROR_SUCCESS)
        return Fail("writing Start", status);
    if (flags >= 0 || level >= 0) {
        WCHAR guid[37];
        FormatTraceGuid(kTraceControlGuid, guid);
        Key provider;
        status = RegCreateKeyExW(global.Get(), guid, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_READ,
                                 nullptr, provider.Out(), nullptr);
        if (status != ERROR_SUCCESS) return Fail("opening the provider key", status);
        if (flags >= 0 && (status = SetDword(provider.Get(), W("Flags"), static_cast<DWORD>(flags))) != ERROR_SUCCESS)
            return Fail("writing Flags", status);
        if (level >= 0 && (status = SetDword(provider.Get(), W("Level"), static_cast<DWORD>(level))) != ERROR_SUCCESS)
            return Fail("writing Level", status);
    }
    return Show();
}

}  // namespace npqtrace
