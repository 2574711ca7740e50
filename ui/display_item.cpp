// Ordering and name parts of the display items.
#include "ui/display_item.h"

#include <algorithm>

namespace {

constexpr std::size_t kMaxNameUnits = 127;

char16_t FoldAsciiUpper(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool NameLess(const std::u16string& a, const std::u16string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = FoldAsciiUpper(a[i]), y = FoldAsciiUpper(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

}  // namespace

void SortDisplayItems(DisplayItemList& items) {
    if (items.size() < 2) return;
    std::sort(items.begin(), items.end(), [](const CertificateDisplayItem& a, const CertificateDisplayItem& b) {
        if ((a.dwKeyInHardware == 1) != (b.dwKeyInHardware == 1)) return a.dwKeyInHardware == 1;
        return NameLess(a.strName, b.strName);
    });
}

std::u16string ExtractNameAttribute(const std::u16string& name, const std::u16string& key) {
    const std::size_t at = name.find(key);
    if (at == std::u16string::npos) return {};
    const std::size_t start = at + key.size();
    std::size_t end = name.find(u',', start);
    if (end == std::u16string::npos) end = name.size();
    return name.substr(start, std::min(end - start, kMaxNameUnits));
}
