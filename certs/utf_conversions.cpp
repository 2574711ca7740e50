// UTF-8 <-> UTF-16 through the platform's code-page conversions: a size query including the
// terminator, a buffer of that size, then the conversion itself. The second call writes every
// unit of the buffer, terminator included, so the buffer is not zeroed first.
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

    const int size = WideCharToMultiByte(CP_UTF8, 0, source, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return ConversionFailure();

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(size)]);
    if (!buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!lpszUTF8"));
        return E_OUTOFMEMORY;
    }
    if (WideCharToMultiByte(CP_UTF8, 0, source, -1, buffer.get(), size, nullptr, nullptr) == 0)
        return ConversionFailure();

    *utf8 = buffer.release();
    if (utf8Length) *utf8Length = size - 1;
    return S_OK;
}

HRESULT UTF8ToUTF16(LPCSTR source, LPWSTR* utf16, int* utf16Length) {
    TraceHelper trace("UTF8ToUTF16");
    if (!source || !utf16) return E_POINTER;
    if (TraceEnabled(TRACE_INFO))
        WriteTraceRecord(TRACE_INFO, TraceUnit::Encodings, Encodings_Utf8Source, source,
                         static_cast<std::int32_t>(std::strlen(source)));

    const int count = MultiByteToWideChar(CP_UTF8, 0, source, -1, nullptr, 0);
    if (count <= 0) return ConversionFailure();

    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[static_cast<std::size_t>(count)]);
    if (!buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!lpwszUTF16"));
        return E_OUTOFMEMORY;
    }
    if (MultiByteToWideChar(CP_UTF8, 0, source, -1, buffer.get(), count) == 0)
        return ConversionFailure();

    WriteTraceRecord(TRACE_INFO, TraceUnit::Encodings, Encodings_Utf16Result,
                     static_cast<const WCHAR*>(buffer.get()), static_cast<std::int32_t>(count - 1));
    *utf16 = buffer.release();
    if (utf16Length) *utf16Length = count - 1;
    return S_OK;
}
