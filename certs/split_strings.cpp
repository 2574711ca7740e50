// Splitting of "||"-separated lists, such as the SM2 provider names of a selection request.
#include <new>
#include <utility>

#include "certs/encodings.h"
#include "trace/trace.h"

namespace {

// The position of the next "||" at or after `from`, or the end of the string.
const WCHAR* FindSeparator(const WCHAR* from) {
    for (; *from; ++from)
        if (from[0] == W('|') && from[1] == W('|')) return from;
    return from;
}

}  // namespace

void SplitStrings(LPCWSTR source, WideStringList& list) {
    TraceHelper trace("SplitStrings");
    if (!source) return;

    const WCHAR* element = source;
    for (;;) {
        const WCHAR* end = FindSeparator(element);
        // An empty element ends the split: the end of the string, a leading separator or two
        // separators in a row.
        if (end == element) return;
        try {
            pal::WString copy(element, end);
            WriteTraceRecord(TRACE_INFO, TraceUnit::Encodings, Encodings_SplitElement, copy.c_str());
            list.push_back(std::move(copy));
        } catch (const std::bad_alloc&) {
            // The element is skipped; the rest of the list is still taken.
        }
        if (*end == 0) return;
        element = end + 2;
    }
}
