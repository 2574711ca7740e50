// Code-page conversions. Only CP_UTF8 (and CP_ACP, treated as UTF-8) exist on this platform.
#pragma once

#ifdef _WIN32
#include <shlwapi.h>  // StrStrIW

#include "pal/types.h"

namespace pal {
// The text mapped to lower case by the invariant locale (one unit for one unit, as the system's
// case-insensitive comparisons of names do), into *folded (same length).
void FoldCaseSimple(WStringView text, WString* folded);
}  // namespace pal
#else
#include <string>
#include <string_view>

#include "pal/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Error numbers only the conversions report.
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_ARITHMETIC_OVERFLOW = 534;

// As on Windows: cbMultiByte == -1 converts up to and including the terminator; cchWideChar == 0
// asks for the size. Returns the number of code units written (or needed), 0 on failure with the
// last error set (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS,
// ERROR_NO_UNICODE_TRANSLATION). The last error is left alone on success.
// Ill-formed input becomes one U+FFFD per maximal ill-formed subpart (overlong forms, encoded
// surrogates, values above U+10FFFF, truncated sequences, stray bytes) unless
// MB_ERR_INVALID_CHARS is given, which refuses it with ERROR_NO_UNICODE_TRANSLATION.
// When the output does not fit, a part of it may have been written.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbMultiByte, LPWSTR dst,
                        int cchWideChar);
// The reverse; lone surrogates become U+FFFD unless WC_ERR_INVALID_CHARS is given.
// defaultChar and usedDefaultChar must be null for CP_UTF8, as on Windows. A result longer than
// INT_MAX bytes is refused with ERROR_ARITHMETIC_OVERFLOW.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchWideChar, LPSTR dst,
                        int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar);

// The first occurrence of pszSrch in pszFirst compared without regard to case, or null (also for
// a null argument). Letters compare by Unicode's simple case folding, so every string keeps its
// length and a match in the folded text is a match at the same place in the original.
LPCWSTR StrStrIW(LPCWSTR pszFirst, LPCWSTR pszSrch);

namespace pal {
// The simple case folding of text, code point by code point, into *folded (same length).
void FoldCaseSimple(std::u16string_view text, std::u16string* folded);
}  // namespace pal
#endif  // _WIN32
