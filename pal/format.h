// printf-style formatting into wide buffers, the subset the system uses.
#pragma once
#include <cstdarg>
#include "pal/types.h"

// Formats into dst (count code units), always terminating when count > 0; output that does not
// fit is cut (never in the middle of a surrogate pair).
// Directives, with Windows meanings for the wide functions:
//   %ws %ls %s  wide string ("(null)" for null)      %hs %S  narrow UTF-8 string
//   %d %i %u %x %X  32-bit integers (also with h or l, which are 32-bit as on Windows);
//                   ll or I64 for 64-bit ones
//   %c  wide character   %hc  narrow character   %%  a percent sign
// Flags '-' and '0', a width and a precision (digits or '*') apply as in printf. An unknown
// directive is copied as it stands.
// Returns the number of units written without the terminator, or -1 when the output was cut
// (or dst is null, count is 0 or format is null).
int pal_swprintf(WCHAR* dst, std::size_t count, const WCHAR* format, ...);
int pal_vswprintf(WCHAR* dst, std::size_t count, const WCHAR* format, va_list args);
