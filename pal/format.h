// printf-style formatting into wide buffers, the subset the system uses.
#pragma once
#include <cstdarg>
#include "pal/types.h"

// Formats into dst (count code units, count > 0), always terminating; output that does not fit
// is cut. Directives: %ws %ls %s (wide string; "(null)" for null), %hs (narrow UTF-8 string),
// %d %i %u %x %X with optional '0' flag and width, %c (wide char), %%.
// Returns the number of units written without the terminator, or -1 when the output was cut.
int pal_swprintf(WCHAR* dst, std::size_t count, const WCHAR* format, ...);
int pal_vswprintf(WCHAR* dst, std::size_t count, const WCHAR* format, va_list args);
