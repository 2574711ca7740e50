// Ordering and name parts of the display items.
#include "ui/display_item.h"

#include <algorithm>

namespace {

constexpr std::size_t kMaxNameUnits = 127;

// Only ASCII A-Z are folded, by adding 32 to get the lower-case letter; every other unit compares
// by its value.
WCHAR FoldAsciiUpper(WCHAR c) { return (c >= W('A') && c <= W('Z')) ? static_cast<WCHAR>(c + 32) : c; }

bool NameLess(const pal::WString& a, const pal::WString& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const WCHAR x = FoldAsciiUpper(a[i]), y = FoldAsciiUpper(b[i]);
        if (x != y) return x < y;
    }
    // When one name is a prefix of the other, the shorter sorts first, so "ab" precedes "abc".
    return a.size() < b.size();
}

}  // namespace

void SortDisplayItems(DisplayItemList& items) {
    if (items.size() < 2) return;
    std::sort(items.begin(), items.end(), [](const CertificateDisplayItem& a, const CertificateDisplayItem& b) {
        // Items whose dwKeyInHardware is exactly 1 come before all others; any other value counts
        // as not hardware.
        if ((a.dwKeyInHardware == 1) != (b.dwKeyInHardware == 1)) return a.dwKeyInHardware == 1;
        return NameLess(a.strName, b.strName);
    });
}

pal::WString ExtractNameAttribute(const pal::WString& name, const pal::WString& key) {
    const std::size_t at = name.find(key);
    if (at == pal::WString::npos) return {};
    const std::size_t start = at + key.size();
    std::size_t end = name.find(W(','), start);
    if (end == pal::WString::npos) end = name.size();
    // end - start is the value's length; for "CN=Ann,O=X" and key "CN=", start is 3 and end is 6,
    // giving "Ann".
    return name.substr(start, std::min(end - start, kMaxNameUnits));
}
