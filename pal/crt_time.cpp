/*
 * localtime_s over localtime_r, with *tm zeroed whenever conversion fails.
 */
#include "pal/crt_time.h"

#include <cerrno>

errno_t localtime_s(std::tm* tm, const std::time_t* time) {
    if (!tm) return EINVAL;
    if (!time || !localtime_r(time, tm)) {
        *tm = std::tm{};
        return EINVAL;
    }
    return 0;
}
