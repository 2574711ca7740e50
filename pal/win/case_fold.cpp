#include "pal/unicode.h"

namespace pal {

// The invariant locale's lower-case mapping keeps every UTF-16 unit in place, so a match in the
// folded text is a match at the same place in the original, as the Linux folding promises.
void FoldCaseSimple(WStringView text, WString* folded) {
    folded->assign(text);
    if (text.empty()) return;
    const int units = static_cast<int>(text.size());
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, text.data(), units, folded->data(), units) != units)
        folded->assign(text);
}

}  // namespace pal
