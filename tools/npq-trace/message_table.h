// Readable texts of the trace messages, and how record values are shown.
#pragma once
#include <cstddef>
#include <string>
#include "pal/etw.h"
#include "pal/types.h"

namespace npqtrace {

// The unit whose message set has this identifier; null for an unknown one.
const char* UnitName(const GUID& guid);
// The text of a message, with {n} / {n:kind} placeholders; null when unknown.
const char* MessageText(const GUID& guid, WORD number);

// One value as text. kind: "" to guess from the bytes, else d, u, x, f, hs, ws.
std::string FormatValue(const BYTE* data, std::size_t size, const std::string& kind);

// The message text with its placeholders replaced; values without a placeholder, and all values
// of an unknown message, follow as a list.
std::string FormatRecord(const pal::etw::RecordView& record);

std::string FormatGuid(const GUID& guid);

}  // namespace npqtrace
