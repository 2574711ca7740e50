#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "pal/crt_time.h"

namespace {

// localtime_s has the run time's argument order (result first) and reports by errno value.
TEST(LocalTimeS, ConvertsInTheLocalZoneAndRefusesNulls) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    const std::time_t epochPlusDay = 86400 + 3600;  // 1970-01-02 01:00 UTC, 09:00 in UTC+8
    std::tm tm{};
    ASSERT_EQ(0, localtime_s(&tm, &epochPlusDay));
    EXPECT_EQ(70, tm.tm_year);
    EXPECT_EQ(2, tm.tm_mday);
    EXPECT_EQ(9, tm.tm_hour);

    tm.tm_year = 99;
    EXPECT_EQ(EINVAL, localtime_s(&tm, nullptr));
    EXPECT_EQ(0, tm.tm_year);  // cleared, as the run time clears it
    EXPECT_EQ(EINVAL, localtime_s(nullptr, &epochPlusDay));
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
