// UTF-8 <-> UTF-16 through the platform's code-page conversions, in one pass: the buffer is sized
// for the longest result the source can give (one unit per byte; three bytes per unit), so the
// size query that would walk the whole text once more is not needed. The conversion writes every
// unit of the result, terminator included; the units past it are never read.
#include <climits>
#include <cstring>
#include <memory>

#include "certs/encodings.h"
#include "pal/unicode.h"
#include "trace/trace.h"

namespace {

// The failure of a conversion call as a status code. A conversion that reports failure without
// a last error must still fail, so 0 becomes E_FAIL.
HRESULT ConversionFailure() {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

HRESULT UTF16ToUTF8(LPCWSTR source, LPSTR* utf8, int* utf8Length) {
    TraceHelper trace("UTF16ToUTF8");
    if (!source || !utf8) return E_POINTER;

    const std::size_t units = pal_wcslen(source) + 1;
    // Beyond this the bound does not fit the conversion's count: ask for the exact size first.
    const bool bounded = units <= static_cast<std::size_t>(INT_MAX) / 3;
    int capacity = bounded ? static_cast<int>(units * 3) : 0;
    if (!bounded) {
        capacity = WideCharToMultiByte(CP_UTF8, 0, source, -1, nullptr, 0, nullptr, nullptr);
        if (capacity <= 0) return ConversionFailure();
    }

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(capacity)]);
    if (!buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!lpszUTF8"));
        return E_OUTOFMEMORY;
    }
    const int size = bounded ? WideCharToMultiByte(CP_UTF8, 0, source, static_cast<int>(units), buffer.get(),
                                                   capacity, nullptr, nullptr)
                             : WideCharToMultiByte(CP_UTF8, 0, source, -1, buffer.get(), capacity, nullptr, nullptr);
    if (size == 0) return ConversionFailure();

    *utf8 = buffer.release();
    if (utf8Length) *utf8Length = size - 1;
    return S_OK;
}

namespace {

// UTF-8 up to its first zero byte -> UTF-16; flags are the conversion's (MB_ERR_INVALID_CHARS refuses
// ill-formed input instead of replacing it).
HRESULT ConvertUTF8(const TraceHelper& trace, LPCSTR source, DWORD flags, LPWSTR* utf16, int* utf16Length) {
    if (!source || !utf16) return E_POINTER;
    const std::size_t bytes = std::strlen(source);
    if (TraceEnabled(TRACE_INFO))
        WriteTraceRecord(TRACE_INFO, TraceUnit::Encodings, Encodings_Utf8Source, source,
                         static_cast<std::int32_t>(bytes));

    // The terminator included; a source of INT_MAX bytes or more is refused by the conversion.
    const bool bounded = bytes < static_cast<std::size_t>(INT_MAX);
    int capacity = bounded ? static_cast<int>(bytes + 1) : 0;
    if (!bounded) {
        capacity = MultiByteToWideChar(CP_UTF8, flags, source, -1, nullptr, 0);
        if (capacity <= 0) return ConversionFailure();
    }

    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[static_cast<std::size_t>(capacity)]);
    if (!buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!lpwszUTF16"));
        return E_OUTOFMEMORY;
    }
    const int count = MultiByteToWideChar(CP_UTF8, flags, source, bounded ? capacity : -1, buffer.get(), capacity);
    if (count == 0) return ConversionFailure();

    WriteTraceRecord(TRACE_INFO, TraceUnit::Encodings, Encodings_Utf16Result,
                     static_cast<const WCHAR*>(buffer.get()), static_cast<std::int32_t>(count - 1));
    *utf16 = buffer.release();
    if (utf16Length) *utf16Length = count - 1;
    return S_OK;
}

}  // namespace

HRESULT UTF8ToUTF16(LPCSTR source, LPWSTR* utf16, int* utf16Length) {
    TraceHelper trace("UTF8ToUTF16");
    return ConvertUTF8(trace, source, 0, utf16, utf16Length);
}

HRESULT UTF8ToUTF16Strict(LPCSTR source, LPWSTR* utf16, int* utf16Length) {
    TraceHelper trace("UTF8ToUTF16Strict");
    return ConvertUTF8(trace, source, MB_ERR_INVALID_CHARS, utf16, utf16Length);
}
