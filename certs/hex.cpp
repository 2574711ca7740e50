// Hex text and byte order. The text side of a serial number reads most significant byte first,
// the operating system's certificate records hold it least significant byte first.
#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "certs/encodings.h"
#include "trace/trace.h"

namespace {

using HexPair = std::array<WCHAR, 2>;

constexpr std::array<HexPair, 256> kHexPairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<HexPair, 256> t{};
    for (std::size_t b = 0; b < 256; ++b)
        t[b] = {static_cast<WCHAR>(digits[b >> 4]), static_cast<WCHAR>(digits[b & 15])};
    return t;
}();

// The value of a hex digit, or -1.
constexpr int HexValue(WCHAR c) {
    if (c >= W('0') && c <= W('9')) return c - W('0');
    if (c >= W('a') && c <= W('f')) return c - W('a') + 10;
    if (c >= W('A') && c <= W('F')) return c - W('A') + 10;
    return -1;
}

}  // namespace

HRESULT ConvertBinaryDataToString(const BYTE* data, int size, int reverse, LPWSTR* text) {
    TraceHelper trace("ConvertBinaryDataToString");
    if (!text) return E_POINTER;
    if (size < 0) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::Encodings, Encodings_BadLength, size);
        return E_INVALIDARG;
    }
    if (!data && size > 0) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::Encodings, Encodings_NullSource, size);
        return E_POINTER;
    }

    const std::size_t n = static_cast<std::size_t>(size);
    // Every unit, terminator included, is written below.
    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[2 * n + 1]);
    if (!buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("Dispatch memory failed."), W("!lpwszString"));
        return E_OUTOFMEMORY;
    }
    WCHAR* out = buffer.get();
    for (std::size_t i = 0; i < n; ++i) {
        const HexPair& pair = kHexPairs[data[reverse == 1 ? n - 1 - i : i]];
        out[2 * i] = pair[0];
        out[2 * i + 1] = pair[1];
    }
    out[2 * n] = 0;

    *text = buffer.release();
    return S_OK;
}

HRESULT ConvertStringToBinaryData(LPCWSTR text, BYTE** data, int* size) {
    TraceHelper trace("ConvertStringToBinaryData");
    if (!text) {
        WriteTraceRecord(TRACE_INFO, TraceUnit::Encodings, Encodings_HexNullSource);
        return E_INVALIDARG;
    }
    if (!data) return E_POINTER;

    std::size_t length = 0;
    for (; text[length]; ++length) {
        if (HexValue(text[length]) < 0) {
            const std::int32_t position =
                length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<std::int32_t>(length);
            WriteTraceRecord(TRACE_INFO, TraceUnit::Encodings, Encodings_HexBadCharacter, position);
            return E_INVALIDARG;
        }
    }
    // An odd last digit has no partner and is ignored.
    const std::size_t m = length / 2;
    if (m > static_cast<std::size_t>(INT_MAX)) return E_INVALIDARG;

    // Four bytes of zero slack after the result.
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[m + 4]());
    if (!buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("Dispatch memory failed."), W("!pbBinary"));
        return E_OUTOFMEMORY;
    }
    // The last pair of digits becomes byte 0.
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t at = 2 * (m - 1 - i);
        buffer[i] = static_cast<BYTE>((HexValue(text[at]) << 4) | HexValue(text[at + 1]));
    }

    *data = buffer.release();
    if (size) *size = static_cast<int>(m);
    return S_OK;
}

void SwapByteOrder(BYTE* data, int size) {
    TraceHelper trace("SwapByteOrder");
    if (!data || size < 2) return;
    std::reverse(data, data + size);
}
