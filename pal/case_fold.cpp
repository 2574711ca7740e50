#include <unicode/uchar.h>

#include "pal/unicode.h"

namespace pal {

void FoldCaseSimple(std::u16string_view text, std::u16string* folded) {
    folded->resize(text.size());
    char16_t* out = folded->data();
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {  // most names are ASCII: no table look-up for them
            out[i] = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Simple folding keeps supplementary letters supplementary, so the pair stays a pair.
            const UChar32 cp = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            UChar32 f = u_foldCase(cp, U_FOLD_CASE_DEFAULT);
            if (f < 0x10000) f = cp;  // no such mapping exists; kept so the length never changes
            out[i] = static_cast<char16_t>(0xD800 + ((f - 0x10000) >> 10));
            out[i + 1] = static_cast<char16_t>(0xDC00 + ((f - 0x10000) & 0x3FF));
            ++i;
            continue;
        }
        const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        out[i] = f < 0x10000 ? static_cast<char16_t>(f) : c;
    }
}

}  // namespace pal

LPCWSTR StrStrIW(LPCWSTR pszFirst, LPCWSTR pszSrch) {
    if (!pszFirst || !pszSrch) return nullptr;
    std::u16string haystack, needle;
    pal::FoldCaseSimple(pszFirst, &haystack);
    pal::FoldCaseSimple(pszSrch, &needle);
    const std::size_t at = haystack.find(needle);
    return at == std::u16string::npos ? nullptr : pszFirst + at;
}
