// Formatting, the thread's last error and OLE automation strings.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "pal/format.h"
#include "pal/oleauto.h"
#include "pal/types.h"

namespace {

constexpr DWORD kPoison = 0xdeadbeef;

// Formats into a 256-unit buffer, and each case must fit, so the result is never cut.
std::u16string Fmt(const WCHAR* format, ...) {
    WCHAR buffer[256];
    va_list args;
    va_start(args, format);
    const int n = pal_vswprintf(buffer, 256, format, args);
    va_end(args);
    EXPECT_GE(n, 0) << "unexpected cut";
    // The return value must equal the string's length, which excludes the terminator.
    EXPECT_EQ(static_cast<std::size_t>(n), pal_wcslen(buffer));
    return std::u16string(buffer);
}

TEST(Format, Directives) {
    struct Case {
        std::u16string expected;
        std::u16string actual;
    } cases[] = {
        // The labels the system composes.
        {u"[agent.cpp(42):] CCryptoAgent::SignMsgPKCS7 - Step [Reason:FAILED(hr)]",
         Fmt(W("[%hs(%d):] %hs - %ws [Reason:%ws]"), "agent.cpp", 42, "CCryptoAgent::SignMsgPKCS7",
             W("Step"), W("FAILED(hr)"))},
        {u"\n(0xa0071001)", Fmt(W("\n(0x%08x)"), 0xA0071001u)},
        {u"\n(0x00000000)", Fmt(W("\n(0x%08x)"), 0u)},
        {u"05ab1ff", Fmt(W("%02x%02x%02x"), 5u, 0xABu, 0x1FFu)},
        // Integers: sign, width, flags, precision, lengths (h and l are 32-bit as on Windows).
        {u"-2147483648 4294967295 DEADBEEF", Fmt(W("%d %u %X"), INT_MIN, UINT_MAX, 0xDEADBEEFu)},
        {u"[   42][42   ][-0042][007]", Fmt(W("[%5d][%-5d][%05d][%.3d]"), 42, 42, -42, 7)},
        {u"[  -7]", Fmt(W("[%*d]"), 4, -7)},
        {u"ffffffff 18446744073709551615 -9000000000",
         Fmt(W("%lx %I64u %lld"), static_cast<DWORD>(0xFFFFFFFF), ULLONG_MAX, -9000000000LL)},
        // Strings and characters.
        {u"(null)|(null)", Fmt(W("%ws|%hs"), static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr))},
        {u"证书 \U0001F600 \uFFFDx", Fmt(W("%hs %hs %hs"), "证书", "\xF0\x9F\x98\x80", "\xFFx")},
        {u"[abc][  ab][xy  ]", Fmt(W("[%.3ws][%4.2ws][%-4s]"), W("abcdef"), W("abcdef"), W("xy"))},
        {u"中A%", Fmt(W("%c%hc%%"), u'中', 'A')},
        // Unknown and unfinished directives stay as they are.
        {u"%q 1 %", Fmt(W("%q %d %"), 1)},
    };
    // Expected text comes first in each case, so a failure shows the wanted text first.
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.actual);
}

TEST(Format, CutsToTheBufferAndTerminates) {
    WCHAR buffer[16];
    for (WCHAR& unit : buffer) unit = u'#';

    // The count includes the terminator: 6 units hold five characters and a zero, the result is
    // -1, and nothing past the count is written.
    EXPECT_EQ(-1, pal_swprintf(buffer, 6, W("%ws"), W("abcdefgh")));
    EXPECT_EQ(std::u16string(u"abcde"), buffer);
    EXPECT_EQ(u'#', buffer[6]) << "wrote past count";

    // Three characters and the terminator fill exactly 4 units, so the result is the length, not
    // -1.
    EXPECT_EQ(3, pal_swprintf(buffer, 4, W("abc")));  // exact fit
    EXPECT_EQ(std::u16string(u"abc"), buffer);

    // A count of 1 leaves room only for the terminator.
    EXPECT_EQ(-1, pal_swprintf(buffer, 1, W("%d"), 12345));
    EXPECT_EQ(0, buffer[0]);

    // A pair that does not fit whole is dropped whole.
    EXPECT_EQ(-1, pal_swprintf(buffer, 3, W("a%hs"), "\xF0\x9F\x98\x80"));
    EXPECT_EQ(std::u16string(u"a"), buffer);

    buffer[0] = u'#';
    // A count of 0 writes nothing, not even a terminator.
    EXPECT_EQ(-1, pal_swprintf(buffer, 0, W("abc")));
    EXPECT_EQ(u'#', buffer[0]);
    // A null format fails but still terminates the buffer.
    EXPECT_EQ(-1, pal_swprintf(buffer, 8, nullptr));
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(-1, pal_swprintf(nullptr, 8, W("abc")));
}

TEST(LastError, IsPerThread) {
    SetLastError(kPoison);
    // Both start at values different from what the worker is expected to see.
    DWORD seenAtStart = 1;
    DWORD seenAfterSet = 0;
    std::thread worker([&] {
        seenAtStart = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
        seenAfterSet = GetLastError();
    });
    worker.join();
    // A new thread starts with last error 0, and the worker's set does not reach the main thread.
    EXPECT_EQ(0u, seenAtStart);
    EXPECT_EQ(ERROR_ACCESS_DENIED, seenAfterSet);
    EXPECT_EQ(kPoison, GetLastError());
}

DWORD BstrPrefix(BSTR s) {
    DWORD bytes;
    // Reads the DWORD stored just before the first character, where the string's length prefix
    // sits.
    std::memcpy(&bytes, reinterpret_cast<BYTE*>(s) - sizeof(DWORD), sizeof(DWORD));
    return bytes;
}

TEST(SysString, AllocLengthAndFree) {
    BSTR s = SysAllocString(W("abc"));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(3u, SysStringLen(s));
    // The prefix counts bytes: three UTF-16 units are 6 bytes.
    EXPECT_EQ(6u, BstrPrefix(s));
    EXPECT_EQ(std::u16string(u"abc"), s);
    SysFreeString(s);

    BSTR empty = SysAllocString(W(""));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, SysStringLen(empty));
    // Even an empty string is terminated.
    EXPECT_EQ(0, empty[0]);
    SysFreeString(empty);

    // Counted strings keep embedded zeros; a null source gives zeros.
    BSTR counted = SysAllocStringLen(W("a\0b"), 3);
    ASSERT_NE(nullptr, counted);
    EXPECT_EQ(3u, SysStringLen(counted));
    EXPECT_EQ(u'b', counted[2]);
    // One terminator follows the counted length, past the embedded zero.
    EXPECT_EQ(0, counted[3]);
    SysFreeString(counted);

    BSTR zeros = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(nullptr, zeros);
    EXPECT_EQ(4u, SysStringLen(zeros));
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(0, zeros[i]);
    SysFreeString(zeros);

    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    // A length this large gives null instead of an allocation.
    EXPECT_EQ(nullptr, SysAllocStringLen(W("x"), 0x7FFFFFFFu));
    EXPECT_EQ(0u, SysStringLen(nullptr));
    // The length of null is 0, and freeing null does nothing.
    SysFreeString(nullptr);
}

}  // namespace
