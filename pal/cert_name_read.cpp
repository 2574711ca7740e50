#include "pal/cert_name.h"

#include <climits>

#include "pal/unicode.h"
#include "pal/utf8_decode.h"

namespace pal::cert {

namespace {
constexpr char16_t kReplacement = 0xFFFD;
}  // namespace

der::Error ReadName(const BYTE* data, std::size_t size, std::vector<Rdn>* rdns) {
    rdns->clear();
    der::Element name;
    der::Error error = der::Error::kNone;
    if (!der::ReadWhole(data, size, der::kSequence, &name, &error)) return error;
    der::Reader r(name);
    while (!r.empty()) {
        der::Element set;
        if (!r.Read(der::kSet, &set)) return r.error();
        der::Reader s(set);
        Rdn rdn;
        while (!s.empty()) {
            der::Element atv;
            if (!s.Read(der::kSequence, &atv)) return s.error();
            der::Reader a(atv);
            Attribute attribute;
            // A value of a high tag number is still a value: it is shown as hex.
            if (!a.Read(der::kOid, &attribute.oid) || !a.Next(&attribute.value, true))
                return a.error() == der::Error::kNone ? der::Error::kCorrupt : a.error();
            if (!a.empty() || attribute.oid.size == 0) return der::Error::kCorrupt;
            rdn.push_back(attribute);
        }
        // An empty SET carries nothing to show; the rest of the name is still readable.
        if (!rdn.empty()) rdns->push_back(std::move(rdn));
    }
    return der::Error::kNone;
}

namespace {

// UTF-8 through the platform conversion: strict refuses ill-formed input, otherwise each
// ill-formed sequence becomes U+FFFD.
bool DecodeUtf8(const BYTE* s, std::size_t n, bool strict, std::u16string* out) {
    if (n == 0) return true;
    if (n > static_cast<std::size_t>(INT_MAX)) return false;
    const auto* src = reinterpret_cast<LPCSTR>(s);
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    // A refusal here is an answer, not a failure of the caller: its last error stays as it was.
    const DWORD lastError = GetLastError();
    const int count = MultiByteToWideChar(CP_UTF8, flags, src, static_cast<int>(n), nullptr, 0);
    if (count <= 0) {
        SetLastError(lastError);
        return false;
    }
    out->resize(static_cast<std::size_t>(count));
    return MultiByteToWideChar(CP_UTF8, flags, src, static_cast<int>(n), out->data(), count) == count;
}

}  // namespace

bool DecodeDirectoryString(const der::Element& value, std::u16string* text) {
    text->clear();
    const BYTE* s = value.contents;
    const std::size_t n = value.size;
    switch (value.tag) {
        case der::kUtf8String:
            return DecodeUtf8(s, n, false, text);
        case der::kT61String:
            // Teletex strings are UTF-8 in practice more often than not; Latin-1 otherwise.
            if (DecodeUtf8(s, n, true, text)) return true;
            text->clear();
            [[fallthrough]];
        case der::kPrintableString:
        case der::kIa5String:
        case der::kNumericString:
        case der::kVisibleString:
            text->reserve(n);
            for (std::size_t i = 0; i < n; ++i) text->push_back(static_cast<char16_t>(s[i]));
            return true;
        case der::kBmpString:
            // Lone surrogates and a dangling odd byte become U+FFFD.
            text->reserve(n / 2 + 1);
            for (std::size_t i = 0; i + 1 < n; i += 2) {
                const char16_t u = static_cast<char16_t>((s[i] << 8) | s[i + 1]);
                const bool high = u >= 0xD800 && u <= 0xDBFF;
                const bool low = u >= 0xDC00 && u <= 0xDFFF;
                if (high && i + 3 < n) {
                    const char16_t next = static_cast<char16_t>((s[i + 2] << 8) | s[i + 3]);
                    if (next >= 0xDC00 && next <= 0xDFFF) {
                        text->push_back(u);
                        text->push_back(next);
                        i += 2;
                        continue;
                    }
                }
                text->push_back(high || low ? kReplacement : u);
            }
            if (n % 2 != 0) text->push_back(kReplacement);
            return true;
        case der::kUniversalString:
            for (std::size_t i = 0; i + 3 < n; i += 4) {
                const char32_t cp = static_cast<char32_t>(s[i]) << 24 | static_cast<char32_t>(s[i + 1]) << 16 |
                                    static_cast<char32_t>(s[i + 2]) << 8 | s[i + 3];
                const bool bad = cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
                AppendCodePoint(bad ? kReplacement : cp, text);
            }
            if (n % 4 != 0) text->push_back(kReplacement);
            return true;
        default:
            return false;
    }
}

bool FirstRfc822Name(const BYTE* data, std::size_t size, std::u16string* text) {
    der::Element names;
    if (!der::ReadWhole(data, size, der::kSequence, &names)) return false;
    der::Reader r(names);
    der::Element name;
    while (r.Next(&name)) {
        if (name.tag != der::kContextPrimitive0 + 1) continue;  // [1] IMPLICIT IA5String
        text->clear();
        for (std::size_t i = 0; i < name.size; ++i) text->push_back(static_cast<char16_t>(name.contents[i]));
        return true;
    }
    return false;
}

}  // namespace pal::cert
