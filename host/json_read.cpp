/*
 * Parses one JSON text by recursive descent over a byte view. Document reads a single value with
 * blanks around it and refuses any trailing bytes. Value looks at the first byte and hands off to
 * Object, Array, String, the literals or Number, which call back into Value for nested members and
 * items. The nesting depth and a running count of values are checked at each value, and the reason
 * for a failure is recorded once through Fail. Strings are built in UTF-16: escapes are taken as
 * written, and non-ASCII bytes are decoded by pal::DecodeUtf8.
 */
#include <cstdint>

#include "host/json.h"
#include "pal/utf8_decode.h"

namespace npq::host {
namespace {

class Reader {
public:
    // problem may be null; the reasons are then dropped and only the false return remains.
    Reader(std::string_view text, std::string* problem) : m_text(text), m_problem(problem) {}

    bool Document(JsonValue* out) {
        SkipBlanks();
        if (!Value(out, 0)) return false;
        SkipBlanks();
        // Fail returns false, so when bytes follow the value this line yields false with the
        // reason set.
        return m_pos == m_text.size() || Fail("bytes after the JSON value");
    }

private:
    bool Fail(const char* why) {
        // Only the first reason is kept, which is why ParseJson clears the string before reading.
        if (m_problem && m_problem->empty()) *m_problem = why;
        return false;
    }
    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Past the end this gives '\0', which matches no case, so every caller's check fails there
    // instead of reading beyond the view.
    char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }
    void SkipBlanks() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++m_pos;
    }
    bool Literal(std::string_view word) {
        // substr stops at the end of the text, so a cut-off literal such as "tru" compares unequal
        // and is refused.
        if (m_text.substr(m_pos, word.size()) != word) return Fail("unknown literal");
        m_pos += word.size();
        return true;
    }

    bool Value(JsonValue* out, int depth) {
        // The top value has depth 0, so with a limit of 8 the innermost value sits at depth 7:
        // "[[[[[[[[]]]]]]]]" is read, while eight nested arrays around a number are refused.
        if (depth >= kMaxJsonDepth) return Fail("JSON nested too deep");
        // Each container, member value and item counts, but keys do not; the 257th value is
        // refused.
        if (++m_values > kMaxJsonValues) return Fail("too many JSON values");
        switch (Peek()) {
            case '{': return Object(out, depth);
            case '[': return Array(out, depth);
            case '"': out->type = JsonValue::Type::String; return String(&out->text);
            case 't': out->type = JsonValue::Type::Boolean; out->boolean = true; return Literal("true");
            case 'f': out->type = JsonValue::Type::Boolean; out->boolean = false; return Literal("false");
            case 'n': out->type = JsonValue::Type::Null; return Literal("null");
            // Any other first byte, '\0' at the end included, goes to Number, which refuses it as
            // "not a JSON value".
            default: out->type = JsonValue::Type::Number; return Number(&out->number);
        }
    }

    bool Object(JsonValue* out, int depth) {
        out->type = JsonValue::Type::Object;
        ++m_pos;
        SkipBlanks();
        // The comma expression consumes the '}' and then returns true.
        if (Peek() == '}') return ++m_pos, true;
        for (;;) {
            SkipBlanks();
            if (Peek() != '"') return Fail("object key is not a string");
            std::u16string key;
            if (!String(&key)) return false;
            SkipBlanks();
            if (Peek() != ':') return Fail("':' missing after an object key");
            ++m_pos;
            SkipBlanks();
            JsonValue member;
            if (!Value(&member, depth + 1)) return false;
            // Repeated keys are all kept in order; Member returns the first of them.
            out->names.push_back(std::move(key));
            out->items.push_back(std::move(member));
            SkipBlanks();
            // After a trailing comma the loop finds '}' where a key must start and fails with
            // "object key is not a string".
            if (Peek() == ',') { ++m_pos; continue; }
            if (Peek() == '}') return ++m_pos, true;
            return Fail("',' or '}' missing in an object");
        }
    }

    bool Array(JsonValue* out, int depth) {
        out->type = JsonValue::Type::Array;
        ++m_pos;
        SkipBlanks();
        if (Peek() == ']') return ++m_pos, true;
        for (;;) {
            SkipBlanks();
            JsonValue item;
            if (!Value(&item, depth + 1)) return false;
            out->items.push_back(std::move(item));
            SkipBlanks();
            if (Peek() == ',') { ++m_pos; continue; }
            // After a trailing comma, Value meets ']' and Number refuses it.
            if (Peek() == ']') return ++m_pos, true;
            return Fail("',' or ']' missing in an array");
        }
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    bool Digits() {
        const std::size_t start = m_pos;
        while (IsDigit(Peek())) ++m_pos;
        return m_pos > start;
    }

    // A leading zero stands alone: for "01" only "0" is read here, and the '1' then fails in the
    // caller. A '+' sign is refused because Digits finds no digit.
    bool Number(std::string* out) {
        const std::size_t start = m_pos;
        if (Peek() == '-') ++m_pos;
        if (Peek() == '0') {
            ++m_pos;
        } else if (!Digits()) {
            return Fail("not a JSON value");
        }
        if (Peek() == '.') {
            ++m_pos;
            if (!Digits()) return Fail("digits missing after '.'");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++m_pos;
            if (Peek() == '+' || Peek() == '-') ++m_pos;
            if (!Digits()) return Fail("digits missing in an exponent");
        }
        // The literal is kept as written, for example "-3.5e2", and is not converted.
        out->assign(m_text.substr(start, m_pos - start));
        return true;
    }

    static int HexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool Escape(std::u16string* out) {
        const char c = Peek();
        ++m_pos;
        switch (c) {
            case '"': out->push_back(u'"'); return true;
            case '\\': out->push_back(u'\\'); return true;
            case '/': out->push_back(u'/'); return true;
            case 'b': out->push_back(u'\b'); return true;
            case 'f': out->push_back(u'\f'); return true;
            case 'n': out->push_back(u'\n'); return true;
            case 'r': out->push_back(u'\r'); return true;
            case 't': out->push_back(u'\t'); return true;
            case 'u': break;
            default: return Fail("unknown escape in a string");
        }
        if (m_text.size() - m_pos < 4) return Fail("short \\u escape");
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexValue(m_text[m_pos + i]);
            if (digit < 0) return Fail("bad \\u escape");
            unit = unit * 16 + static_cast<unsigned>(digit);
        }
        m_pos += 4;
        // Kept as written, paired or not: a lone surrogate is the agent's to refuse.
        out->push_back(static_cast<char16_t>(unit));
        return true;
    }

    // One UTF-8 sequence starting at a lead byte of 0x80 or more. The decoder gives U+FFFD for an
    // ill-formed sequence and then moves on by one byte, where a real U+FFFD takes three.
    bool Utf8Character(std::u16string* out) {
        std::size_t next = m_pos;
        const char32_t code = pal::DecodeUtf8(reinterpret_cast<const unsigned char*>(m_text.data()) + m_pos,
                                              m_text.size() - m_pos, &next);
        // Only a U+FFFD that advanced a single byte is refused, so a real U+FFFD (EF BF BD, three
        // bytes) passes.
        if (code == 0xFFFD && next == m_pos + 1) return Fail("ill-formed UTF-8");
        m_pos = next;
        pal::AppendCodePoint(code, out);
        return true;
    }

    bool String(std::u16string* out) {
        ++m_pos;
        for (;;) {
            if (AtEnd()) return Fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(Peek());
            if (c == '"') return ++m_pos, true;
            // JSON requires bytes below 0x20 to be escaped inside strings.
            if (c < 0x20) return Fail("control character in a string");
            if (c == '\\') {
                ++m_pos;
                if (!Escape(out)) return false;
            } else if (c < 0x80) {
                out->push_back(static_cast<char16_t>(c));
                ++m_pos;
            } else if (!Utf8Character(out)) {
                return false;
            }
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_values = 0;
    std::string* m_problem;
};

}  // namespace

// Each byte of name is compared as unsigned with one UTF-16 unit, and the lengths must match. The
// first match wins.
const JsonValue* JsonValue::Member(std::string_view name) const {
    if (type != Type::Object) return nullptr;
    for (std::size_t m = 0; m < names.size(); ++m) {
        const std::u16string& key = names[m];
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) same = key[i] == static_cast<unsigned char>(name[i]);
        if (same) return &items[m];
    }
    return nullptr;
}

bool ParseJson(std::string_view utf8, JsonValue* out, std::string* problem) {
    // Clearing problem lets Fail's keep-first rule record this call's reason. Resetting out drops
    // members left over from an earlier value.
    if (problem) problem->clear();
    if (!out) return false;
    *out = JsonValue{};
    return Reader(utf8, problem).Document(out);
}

}  // namespace npq::host
