// Case folding of registry names: keys and values keep their case but compare without it.
#pragma once
#include <string>
#include <string_view>

namespace pal::hive {

// Returns the upper-case form of one UTF-16 unit by the simple Unicode mapping for Basic Latin,
// Latin-1, Latin Extended-A, Greek and Cyrillic; every other unit (surrogates included) is
// returned unchanged. Upper case, as the Windows registry folds, so that "ß" stays apart from "SS".
char16_t FoldUnit(char16_t c);

// Returns the folded copy of a name, unit by unit.
std::u16string FoldName(std::u16string_view name);

}  // namespace pal::hive
