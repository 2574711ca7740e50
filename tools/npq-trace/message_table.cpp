// The message texts of trace/messages.def, compiled into the tool only.
#include "tools/npq-trace/message_table.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "trace/trace.h"

namespace npqtrace {
namespace {

struct UnitEntry {
    const char* name;
    GUID guid;
};

// Built from units.def. MessageText takes an entry's position in this array as its TraceUnit
// value, so both must list the units in the same order.
const UnitEntry kUnits[] = {
#define TRACE_UNIT(name, guid) {#name, guid},
#include "trace/units.def"
#undef TRACE_UNIT
};

struct MessageEntry {
    TraceUnit unit;
    WORD number;
    const char* text;
};

const MessageEntry kMessages[] = {
#define TRACE_MESSAGE(unit, name, number, text) {TraceUnit::unit, number, text},
#include "trace/messages.def"
#undef TRACE_MESSAGE
};

const UnitEntry* FindUnit(const GUID& guid) {
    for (const auto& unit : kUnits)
        if (unit.guid == guid) return &unit;
    return nullptr;
}

// Formats into a fixed 128-byte buffer; longer output is cut to 127 characters.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Reads four bytes in host order through memcpy, so the data need not be aligned.
std::uint32_t Read32(const BYTE* data) {
    std::uint32_t value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Encodes one code point as UTF-8 in one to four bytes; for example, U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A terminated UTF-16 run with no control characters inside; strict only when guessing.
bool DecodeWide(const BYTE* data, std::size_t size, bool strict, std::string* out) {
    // Reads little-endian units and requires an even size that ends in a zero unit. That zero unit
    // is not part of the text, and any other zero unit fails.
    if (size < 2 || size % 2 != 0 || data[size - 1] != 0 || data[size - 2] != 0) return false;
    const std::size_t units = size / 2 - 1;
    std::string text;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t c = static_cast<char32_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (c == 0 || (strict && c < 0x20 && c != '\t')) return false;
        // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. Without strict, unpaired surrogates are encoded as they are.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const char32_t low = static_cast<char32_t>(data[2 * i + 2] | (data[2 * i + 3] << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else if (strict) {
                return false;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF && strict) {
            return false;
        }
        AppendUtf8(text, c);
    }
    *out = std::move(text);
    return true;
}

// Needs a final zero byte and no zero before it; the text excludes that terminator.
bool DecodeNarrow(const BYTE* data, std::size_t size, bool strict, std::string* out) {
    if (size < 1 || data[size - 1] != 0) return false;
    for (std::size_t i = 0; i + 1 < size; ++i)
        if (data[i] == 0 || (strict && data[i] < 0x20 && data[i] != '\t')) return false;
    out->assign(reinterpret_cast<const char*>(data), size - 1);
    return true;
}

// Shows at most the first 64 bytes, e.g. <01 02 ff>, and marks a longer value with a trailing
// "...".
std::string Hex(const BYTE* data, std::size_t size) {
    std::string text = "<";
    for (std::size_t i = 0; i < size && i < 64; ++i) text += Printf(i ? " %02x" : "%02x", data[i]);
    if (size > 64) text += " ...";
    return text + ">";
}

// Reads the bits as signed. Values 0 to 9 print alone and anything else also in hex, so 0xFFFFFFFF
// prints as -1 (0xffffffff).
std::string Integer(std::uint32_t bits) {
    const auto value = static_cast<std::int32_t>(bits);
    if (value >= 0 && value < 10) return Printf("%d", value);
    return Printf("%d (0x%x)", value, bits);
}

}  // namespace

std::string FormatGuid(const GUID& guid) {
    return Printf("{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1, guid.Data2, guid.Data3,
                  guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
}

const char* UnitName(const GUID& guid) {
    const UnitEntry* unit = FindUnit(guid);
    return unit ? unit->name : nullptr;
}

const char* MessageText(const GUID& guid, WORD number) {
    const UnitEntry* unit = FindUnit(guid);
    if (!unit) return nullptr;
    const auto index = static_cast<TraceUnit>(unit - kUnits);
    for (const auto& message : kMessages)
        if (message.unit == index && message.number == number) return message.text;
    return nullptr;
}

std::string FormatValue(const BYTE* data, std::size_t size, const std::string& kind) {
    std::string text;
    // An explicit kind applies only when the size fits it; a size mismatch, or an unknown kind,
    // falls back to hex.
    if (kind == "d" && size == 4) return Printf("%d", static_cast<std::int32_t>(Read32(data)));
    if (kind == "u" && size == 4) return Printf("%u", Read32(data));
    if (kind == "x" && size == 4) return Printf("0x%08X", Read32(data));
    if (kind == "f" && size == 8) {
        double value;
        std::memcpy(&value, data, sizeof value);
        return Printf("%g", value);
    }
    if (kind == "hs" && DecodeNarrow(data, size, false, &text)) return text;
    if (kind == "ws" && DecodeWide(data, size, false, &text)) return text;
    if (!kind.empty()) return Hex(data, size);

    // Guessing tries a 4-byte integer first, so "abc" plus its zero shows as a number. UTF-16 is
    // tried before narrow text, both strictly. "a" with its zero byte fails as UTF-16 because its
    // last two bytes are not both zero, so it shows as "a" in quotes.
    if (size == 4) return Integer(Read32(data));
    if (DecodeWide(data, size, true, &text)) return "\"" + text + "\"";
    if (DecodeNarrow(data, size, true, &text)) return "\"" + text + "\"";
    if (size == 8) return FormatValue(data, size, "f");
    return Hex(data, size);
}

std::string FormatRecord(const pal::etw::RecordView& record) {
    const char* message = MessageText(record.guid, record.number);
    std::string text;
    bool used[std::extent_v<decltype(pal::etw::RecordView::values)>] = {};
    if (message) {
        // A '{' starts a placeholder only if a '}' follows somewhere later. The text between must
        // begin with a decimal index below valueCount; otherwise braces and text are copied
        // unchanged, so "{x}" stays "{x}". The kind is whatever follows the first colon.
        for (const char* p = message; *p;) {
            const char* close = *p == '{' ? std::strchr(p, '}') : nullptr;
            if (!close) {
                text += *p++;
                continue;
            }
            const std::string inside(p + 1, close);
            const auto colon = inside.find(':');
            char* end = nullptr;
            const unsigned long index = std::strtoul(inside.c_str(), &end, 10);
            if (end == inside.c_str() || index >= record.valueCount) {
                text += "{" + inside + "}";
            } else {
                const std::string kind = colon == std::string::npos ? "" : inside.substr(colon + 1);
                text += FormatValue(record.values[index].data, record.values[index].size, kind);
                used[index] = true;
            }
            p = close + 1;
        }
    }
    bool first = true;
    // Values that no placeholder used follow in order: after a known message as " [a, b]", and for
    // an unknown message as the bare list "a, b".
    for (std::uint16_t i = 0; i < record.valueCount; ++i) {
        if (used[i]) continue;
        text += first ? (message ? " [" : "") : ", ";
        text += FormatValue(record.values[i].data, record.values[i].size, "");
        first = false;
    }
    if (message && !first) text += "]";
    return text;
}

}  // namespace npqtrace
