// The JSON of the native messaging protocol: a reader that keeps strings in UTF-16 exactly as the
// sender escaped them (a lone surrogate survives, so the agent's own checks refuse it as they
// refuse the same text from the plug-in), and a writer of the answers. Internal to host/.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace npq::host {

struct JsonValue {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::string number;  // the literal as written ("12", "-3.5e2")
    std::u16string text;
    std::vector<JsonValue> items;  // an array's; an object's values, in order
    std::vector<std::u16string> names;  // an object's member names, one per item

    // The member called name (ASCII), or null when absent.
    const JsonValue* Member(std::string_view name) const;
};

// A request nests two levels deep and holds a few dozen values (a call's members, its four
// arguments, the origins of the pages framing it); anything far beyond that is refused before it
// costs the host memory or stack.
inline constexpr int kMaxJsonDepth = 8;
inline constexpr std::size_t kMaxJsonValues = 256;

// Reads one JSON text (RFC 8259, UTF-8; blanks around it allowed). False, with *problem set to a
// few words, for anything else: ill-formed UTF-8, a syntax error, trailing bytes, deeper nesting
// than kMaxJsonDepth, more than kMaxJsonValues values in all. Never throws.
bool ParseJson(std::string_view utf8, JsonValue* out, std::string* problem);

// Appends text as a JSON string literal, quotes included: UTF-8 for characters outside ASCII,
// \u escapes for control characters and for surrogates without their pair.
void AppendJsonString(std::string& out, std::u16string_view text);
void AppendJsonString(std::string& out, std::string_view ascii);

}  // namespace npq::host
