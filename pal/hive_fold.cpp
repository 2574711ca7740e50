/*
 * Upper-cases UTF-16 units so registry names can be compared without regard to case. FoldUnit
 * picks a folder by code block, and FoldName applies FoldUnit to each unit of a copy of a whole
 * name. Each folder checks its single exceptions first. It then applies arithmetic over runs where
 * a capital and its small letter sit a fixed distance apart or on alternating parity. Units
 * outside the handled blocks, surrogates included, pass through unchanged, and every unit maps to
 * exactly one unit, so a folded name always has the length of the original.
 */
#include "pal/hive_fold.h"

namespace pal::hive {
namespace {

// In runs of case pairs the upper-case letter sits on one parity and the lower-case on the other.
constexpr bool InPairRun(char16_t c, char16_t first, char16_t last) { return c >= first && c <= last; }

// The ASCII and Latin-1 tests come before the Extended-A runs, so only units from 0x100 reach
// them; in Latin-1, 0xF7 is skipped by the 0x20 shift (0xE9 becomes 0xC9, 0xF7 stays), and 0xFF
// needs its own case because its capital 0x178 lies outside the block.
char16_t FoldLatin(char16_t c) {
    if (c >= u'a' && c <= u'z') return c - 0x20;
    if (c < 0x80) return c;
    if (c == 0xB5) return 0x39C;                    // micro sign -> capital mu
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (c < 0x100) return c;
    // Latin Extended-A
    if (c == 0x131) return u'I';                    // dotless i
    if (c == 0x17F) return u'S';                    // long s
    // Even capital, odd small in these runs: 0x101 becomes 0x100, and 0x100 is returned as is.
    if (InPairRun(c, 0x100, 0x12F) || InPairRun(c, 0x132, 0x137) || InPairRun(c, 0x14A, 0x177))
        return (c & 1) ? c - 1 : c;
    // The parity is reversed in these runs: 0x13A becomes 0x139, 0x179 stays, 0x17A becomes 0x179.
    if (InPairRun(c, 0x139, 0x148) || InPairRun(c, 0x179, 0x17E)) return (c & 1) ? c : c - 1;
    return c;
}

char16_t FoldGreek(char16_t c) {
    switch (c) {
    case 0x371: case 0x373: case 0x377: return c - 1;
    case 0x37B: case 0x37C: case 0x37D: return c + 0x82;   // reversed lunate sigmas
    case 0x3AC: return 0x386;
    case 0x3AD: case 0x3AE: case 0x3AF: return c - 0x25;
    case 0x3C2: return 0x3A3;                              // final sigma
    case 0x3CC: return 0x38C;
    case 0x3CD: case 0x3CE: return c - 0x3F;
    case 0x3D0: return 0x392;
    case 0x3D1: return 0x398;
    case 0x3D5: return 0x3A6;
    case 0x3D6: return 0x3A0;
    case 0x3D7: return 0x3CF;
    case 0x3F0: return 0x39A;
    case 0x3F1: return 0x3A1;
    case 0x3F2: return 0x3F9;
    case 0x3F3: return 0x37F;
    case 0x3F5: return 0x395;
    case 0x3F8: return 0x3F7;
    case 0x3FB: return 0x3FA;
    default: break;
    }
    // 0x3C2 was already caught by the switch; otherwise the shift would give 0x3A2, which is not a
    // letter, whereas 0x3C3 shifts to 0x3A3 as expected.
    if (InPairRun(c, 0x3B1, 0x3CB)) return c - 0x20;
    if (InPairRun(c, 0x3D8, 0x3EF)) return (c & 1) ? c - 1 : c;
    return c;
}

char16_t FoldCyrillic(char16_t c) {
    if (InPairRun(c, 0x430, 0x44F)) return c - 0x20;
    // This row sits 0x50 above its capitals: 0x451 becomes 0x401.
    if (InPairRun(c, 0x450, 0x45F)) return c - 0x50;
    if (c == 0x4CF) return 0x4C0;                          // palochka
    if (InPairRun(c, 0x460, 0x481) || InPairRun(c, 0x48A, 0x4BF) || InPairRun(c, 0x4D0, 0x52F))
        return (c & 1) ? c - 1 : c;
    if (InPairRun(c, 0x4C1, 0x4CE)) return (c & 1) ? c : c - 1;
    return c;
}

}  // namespace

// The bounds keep each folder to its own block, so FoldLatin never sees units from 0x180 up.
char16_t FoldUnit(char16_t c) {
    if (c < 0x180) return FoldLatin(c);
    if (c >= 0x370 && c < 0x400) return FoldGreek(c);
    if (c >= 0x400 && c < 0x530) return FoldCyrillic(c);
    return c;
}

std::u16string FoldName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) c = FoldUnit(c);
    return folded;
}

}  // namespace pal::hive
