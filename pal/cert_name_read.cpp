#include "pal/cert_name.h"

#include "pal/utf8_decode.h"

namespace pal::cert {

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
            if (!a.Read(der::kOid, &attribute.oid) || !a.Next(&attribute.value))
                return a.error() == der::Error::kNone ? der::Error::kCorrupt : a.error();
            if (!a.empty() || attribute.oid.size == 0) return der::Error::kCorrupt;
            rdn.push_back(attribute);
        }
        if (rdn.empty()) return der::Error::kCorrupt;
        rdns->push_back(std::move(rdn));
    }
    return der::Error::kNone;
}

namespace {

void AppendCodePoint(char32_t cp, std::u16string* out) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(cp));
    }
}

bool DecodeUtf8Strict(const BYTE* s, std::size_t n, std::u16string* out) {
    std::size_t pos = 0;
    while (pos < n) {
        const std::size_t at = pos;
        const char32_t cp = pal::DecodeUtf8(s + pos, n - pos, &pos);
        // A genuine U+FFFD takes three bytes; the decoder's replacement takes one.
        if (cp == 0xFFFD && pos - at != 3) return false;
        AppendCodePoint(cp, out);
    }
    return true;
}

}  // namespace

bool DecodeDirectoryString(const der::Element& value, std::u16string* text) {
    text->clear();
    const BYTE* s = value.contents;
    const std::size_t n = value.size;
    switch (value.tag) {
        case der::kUtf8String:
            return DecodeUtf8Strict(s, n, text);
        case der::kPrintableString:
        case der::kIa5String:
        case der::kNumericString:
        case der::kVisibleString:
        case der::kT61String:  // read as Latin-1, as the common practice is
            text->reserve(n);
            for (std::size_t i = 0; i < n; ++i) text->push_back(static_cast<char16_t>(s[i]));
            return true;
        case der::kBmpString:
            if (n % 2 != 0) return false;
            text->reserve(n / 2);
            for (std::size_t i = 0; i < n; i += 2) text->push_back(static_cast<char16_t>((s[i] << 8) | s[i + 1]));
            return true;
        case der::kUniversalString:
            if (n % 4 != 0) return false;
            for (std::size_t i = 0; i < n; i += 4) {
                const char32_t cp = static_cast<char32_t>(s[i]) << 24 | static_cast<char32_t>(s[i + 1]) << 16 |
                                    static_cast<char32_t>(s[i + 2]) << 8 | s[i + 3];
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
                AppendCodePoint(cp, text);
            }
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
