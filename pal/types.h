// Fixed-width Windows types, result codes and wide-string helpers.
// On Windows they are the SDK's own (DWORD is unsigned long, WCHAR is the 16-bit wchar_t); on
// Linux DWORD and LONG stay 32-bit on LP64 and WCHAR is UTF-16 (char16_t), never wchar_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#include <wtypes.h>  // BSTR, VARIANT_BOOL
#include <wmistr.h>
#include <evntrace.h>  // TRACEHANDLE

#include <cwchar>

// Wide literals go through one macro, u"..." on Linux and L"..." here.
#define W(str) L##str

// A status code from its bits, as the system's own codes are written (0x8007nnnn).
constexpr HRESULT MakeHresult(DWORD bits) { return static_cast<HRESULT>(bits); }

inline std::size_t pal_wcslen(const WCHAR* s) { return std::wcslen(s); }
inline int pal_wcscmp(const WCHAR* a, const WCHAR* b) { return std::wcscmp(a, b); }
// Copies at most count - 1 units and always terminates (count > 0).
inline void pal_wcsncpy_s(WCHAR* dst, std::size_t count, const WCHAR* src) {
    std::size_t n = 0;
    for (; n + 1 < count && src[n] != 0; ++n) dst[n] = src[n];
    dst[n] = 0;
}
#else

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using ULONG64 = std::uint64_t;
using ULONGLONG = std::uint64_t;
using TRACEHANDLE = std::uint64_t;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;
using LPCVOID = const void*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PVOID = void*;
using HANDLE = void*;
using HMODULE = void*;  // the base address of a loaded object, as on Windows
using HINSTANCE = HMODULE;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
// A window: the X11 window id (0 is no window), as the windowing code of this platform knows it.
using HWND = std::uintptr_t;
using HGLOBAL = void*;
using HRSRC = const void*;
using VARIANT_BOOL = std::int16_t;
using BSTR = WCHAR*;
using LANGID = WORD;

static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(HRESULT) == 4);
static_assert(sizeof(WCHAR) == 2 && sizeof(VARIANT_BOOL) == 2);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Wide literals go through one macro so that the code reads like its Windows counterpart.
#define W(str) u##str

// The system's calling convention, stdcall on 32-bit Windows; the compiler's default here.
#define WINAPI

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using LPCGUID = const GUID*;

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT MakeHresult(DWORD bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
constexpr HRESULT NTE_BAD_ALGID = MakeHresult(0x80090008);

// Windows error numbers used by the emulated calls.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_BUSY = 170;

// The last-error mapping of Windows: a positive error number n becomes 0x8007nnnn.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD x) {
    return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)
                                        : MakeHresult((x & 0x0000FFFFu) | 0x80070000u);
}

// Thread's last error: a dedicated thread-local value, not errno.
DWORD GetLastError();
void SetLastError(DWORD error);

// The process's id, remembered between calls and forgotten in a child of fork(): getpid() is a
// system call each time, and the registry asks at every call.
DWORD GetCurrentProcessId();

// Length of a zero-terminated wide string, in code units; glibc's wcs* work on 32-bit wchar_t.
std::size_t pal_wcslen(const WCHAR* s);
int pal_wcscmp(const WCHAR* a, const WCHAR* b);
// Copies at most count - 1 units and always terminates (count > 0).
void pal_wcsncpy_s(WCHAR* dst, std::size_t count, const WCHAR* src);
#endif  // _WIN32

static_assert(sizeof(WCHAR) == 2 && sizeof(HRESULT) == 4 && sizeof(DWORD) == 4);

namespace pal {
// A wide string of the platform's WCHAR (std::u16string on Linux, std::wstring on Windows).
using WString = std::basic_string<WCHAR>;
using WStringView = std::basic_string_view<WCHAR>;
}  // namespace pal
