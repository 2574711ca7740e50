// FILETIME and SYSTEMTIME conversions.
#include <ctime>

#include "pal/cert_time_math.h"
#include "pal/wincrypt_cert.h"

namespace {

using pal::timemath::kTicksPerSecond;

// FILETIME values above this have the top bit set and are refused by the conversions below.
// Keeping ticks within the signed 64-bit range also lets FileTimeToLocalFileTime cast them to
// int64 without wrapping.
constexpr std::uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;
// Seconds from 1601-01-01 to the Unix epoch. It is added to Unix seconds to get FILETIME seconds,
// and subtracted to go back.
constexpr std::int64_t kUnixEpochSeconds = pal::timemath::kDays1601To1970 * 86400;

// Joins the two 32-bit halves into one count of 100 ns ticks, with the high half in the upper 32
// bits.
std::uint64_t Ticks(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Splits the ticks back into low then high DWORD, which is the member order of FILETIME that the
// brace initialiser relies on.
FILETIME FromTicks(std::uint64_t v) {
    return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Seconds east of UTC that the local zone uses at the given Unix time.
bool LocalOffset(std::int64_t unixSeconds, std::int64_t* offset) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    // A time that localtime_r cannot convert gives false, which callers turn into
    // ERROR_INVALID_PARAMETER. The offset is the one in force at that instant, so summer time
    // applies to summer dates.
    if (!localtime_r(&t, &local)) return false;
    *offset = local.tm_gmtoff;
    return true;
}

}  // namespace

// Splits the ticks into whole days since 1601 and seconds within the day. CivilFromDays counts
// days from 1970, so kDays1601To1970 is subtracted first. Example: exactly 86400 seconds of ticks
// gives days = 1 and rest = 0, so 1601-01-02 00:00:00.000, with wDayOfWeek (1 + 1) % 7 = 2.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    if (!lpFileTime || !lpSystemTime || Ticks(*lpFileTime) > kMaxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t ticks = Ticks(*lpFileTime);
    const std::uint64_t seconds = ticks / kTicksPerSecond;
    const std::int64_t days = static_cast<std::int64_t>(seconds / 86400);
    const std::uint64_t rest = seconds % 86400;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    pal::timemath::CivilFromDays(days - pal::timemath::kDays1601To1970, &year, &month, &day);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    // Day 0 is a Monday, so adding 1 maps Monday to 1 and makes Sunday 0.
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st.wHour = static_cast<WORD>(rest / 3600);
    st.wMinute = static_cast<WORD>(rest / 60 % 60);
    st.wSecond = static_cast<WORD>(rest % 60);
    // At 10,000 ticks per millisecond, ticks / 10000 is the total number of milliseconds, and %
    // 1000 keeps the part within the current second.
    st.wMilliseconds = static_cast<WORD>(ticks / 10000 % 1000);
    *lpSystemTime = st;
    return TRUE;
}

// Every field is range-checked, including the day against the month's length; wDayOfWeek is
// neither checked nor used. The date becomes days since 1970, then days since 1601, and is scaled
// to 100 ns ticks.
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
    if (!lpSystemTime || !lpFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& st = *lpSystemTime;
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > pal::timemath::DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The 1601 floor on wYear keeps this day count non-negative, so the unsigned cast below cannot
    // wrap.
    const std::int64_t days = pal::timemath::DaysFromCivil(st.wYear, st.wMonth, st.wDay) + pal::timemath::kDays1601To1970;
    const std::uint64_t seconds =
        static_cast<std::uint64_t>(days) * 86400ull + st.wHour * 3600ull + st.wMinute * 60ull + st.wSecond;
    *lpFileTime = FromTicks(seconds * kTicksPerSecond + st.wMilliseconds * 10000ull);
    return TRUE;
}

// CLOCK_REALTIME counts from 1970, so kUnixEpochSeconds moves it to 1601. Nanoseconds become 100
// ns ticks by truncating division. Example: tv_nsec = 1550 adds 15 ticks.
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t ticks = static_cast<std::uint64_t>(now.tv_sec + kUnixEpochSeconds) * kTicksPerSecond +
                                static_cast<std::uint64_t>(now.tv_nsec / 100);
    *lpSystemTimeAsFileTime = FromTicks(ticks);
}

// Looks up the local zone's offset at this UTC instant, scales it to ticks and adds it.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    if (!lpFileTime || !lpLocalFileTime || Ticks(*lpFileTime) > kMaxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t ticks = Ticks(*lpFileTime);
    std::int64_t offset = 0;
    // Whole seconds since 1601 become Unix seconds, which are negative for dates before 1970.
    if (!LocalOffset(static_cast<std::int64_t>(ticks / kTicksPerSecond) - kUnixEpochSeconds, &offset)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Signed arithmetic because zones west of UTC have negative offsets. Example: offset 3600
    // (UTC+1) adds 3600 * kTicksPerSecond ticks.
    const std::int64_t local = static_cast<std::int64_t>(ticks) + offset * static_cast<std::int64_t>(kTicksPerSecond);
    // Only reachable in the first hours after 1601-01-01 in a zone west of UTC.
    if (local < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpLocalFileTime = FromTicks(static_cast<std::uint64_t>(local));
    return TRUE;
}

// Only the machine's own zone is supported: any zone information is refused before the other
// pointers are checked. The conversion chains SystemTime to FileTime, to local FileTime, and back
// to SystemTime. A failing step has already set its own last error, which is kept.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime) {
    if (lpTimeZoneInformation) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!lpUniversalTime || !lpLocalTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The machine's zone: TZ when set, else /etc/localtime. Read it afresh, as localtime_r alone
    // keeps whatever zone the process saw first.
    tzset();
    FILETIME utc{}, local{};
    if (!SystemTimeToFileTime(lpUniversalTime, &utc) || !FileTimeToLocalFileTime(&utc, &local) ||
        !FileTimeToSystemTime(&local, lpLocalTime))
        return FALSE;
    return TRUE;
}
