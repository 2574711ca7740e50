// The C run time's thread-safe local-time conversion under its Windows name and argument order.
#pragma once
#include <ctime>

#ifndef _WIN32
using errno_t = int;
// 0 and *tm filled with the local time of *time; EINVAL (tm zeroed) when either is null or the
// time cannot be converted. Over localtime_r.
errno_t localtime_s(std::tm* tm, const std::time_t* time);
#endif
