// Encodings of record values.
#include <bit>
#include <cstring>

#include "trace/trace.h"

// Scalars are sent as their stored bytes, which are little-endian only on such machines.
static_assert(std::endian::native == std::endian::little, "values are sent little-endian as stored");

namespace {
constexpr char kAbsentNarrow[] = "NULL";
constexpr WCHAR kAbsentWide[] = W("NULL");
constexpr WCHAR kEmptyWide[] = W("<NULL>");
}  // namespace

// The size counts the terminator, so "abc" gives 4 and a null pointer, sent as "NULL", gives 5.
TraceValue::TraceValue(const char* s) : m_data(s ? s : kAbsentNarrow), m_size(0), m_scalar(0) {
    m_size = std::strlen(static_cast<const char*>(m_data)) + 1;
}

TraceValue::TraceValue(const WCHAR* s) : m_data(nullptr), m_size(0), m_scalar(0) {
    if (!s) {
        m_data = kAbsentWide;
    } else if (*s == 0) {
        // An empty wide string is sent as "<NULL>", 7 units including the terminator, times
        // sizeof(WCHAR).
        m_data = kEmptyWide;
    } else {
        m_data = s;
    }
    m_size = (pal_wcslen(static_cast<const WCHAR*>(m_data)) + 1) * sizeof(WCHAR);
}

// The double's bits are kept in m_scalar, and Data returns its address since m_data is null.
TraceValue::TraceValue(double v) : m_data(nullptr), m_size(sizeof v), m_scalar(std::bit_cast<std::uint64_t>(v)) {}
