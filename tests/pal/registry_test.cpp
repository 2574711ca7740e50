// The registry against real hive files in a temporary platform root, with real child processes
// for the cases that involve another user or another process.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pal/registry.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

constexpr LPCWSTR kCertificates = W("SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates");

// Reads the whole file as raw bytes; if the file cannot be opened the stream simply fails and the
// result is an empty string. Tests use it to snapshot a hive so a later comparison can show
// whether its bytes changed.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates and rewrites the file at the same path with exactly these bytes; used to plant garbage
// or damaged pages where a hive is expected.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs body in a child process and returns its exit status (0 = every check passed).
template <typename Body>
int InChild(Body body) {
    // The child gets a copy of this process's memory, including whatever state the registry layer
    // keeps between calls, so tests can check how that inherited state behaves in another process.
    pid_t pid = fork();
    // The body's int becomes the exit code, so only its low 8 bits survive. _exit skips atexit
    // handlers and static destructors, so the child neither tears down the test framework nor
    // flushes output buffered before the fork.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit yields the body's code; a child killed by a signal yields 128 plus the signal
    // number (a crash by signal 11 gives 139), so a crash never reads as 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each test gets a fresh temporary directory as the platform root, so the hive files user.db and
// machine.db are created inside it. dirs_ records every directory made, for both the fixture's
// root and NewRoot, so TearDown removes them all.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a writable
        // array rather than a string literal.
        char tmpl[] = "/tmp/npq-registry-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        dirs_.push_back(root_);
        // The directory is recorded in dirs_ before it is switched to, so it is removed even if
        // the test fails right after.
        UseRoot(root_);
    }
    void TearDown() override {
        // Unsetting the variable keeps a redirected root from leaking into later tests; remove_all
        // takes an error_code so cleanup does not throw.
        unsetenv("NPQ_PLATFORM_ROOT");
        std::error_code ignored;
        for (const std::string& dir : dirs_) fs::remove_all(dir, ignored);
    }

    // Overwrites any earlier value (third argument 1). The tests that switch roots mid-test expect
    // the registry to honour the new value at the next open.
    static void UseRoot(const std::string& dir) {
        setenv("NPQ_PLATFORM_ROOT", dir.c_str(), 1);
    }
    // Only makes and records a directory; callers pass the result to UseRoot when they want the
    // registry to use it.
    std::string NewRoot() {
        char tmpl[] = "/tmp/npq-registry-XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        dirs_.emplace_back(tmpl);
        return tmpl;
    }

    // Opens or creates with full access. A failure is recorded but the returned key (null on
    // failure) is still handed back, so the test carries on. disposition is optional and reports
    // new versus existing.
    static HKEY Create(HKEY parent, LPCWSTR path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &key, disposition),
                  static_cast<LONG>(ERROR_SUCCESS));
        return key;
    }
    // Returns the status instead of checking it, so tests can assert expected failure codes.
    static LONG Open(HKEY parent, LPCWSTR path, HKEY* key) {
        return RegOpenKeyExW(parent, path, 0, KEY_READ, key);
    }
    // Probes with an open-and-close; any failure code counts as absent.
    static bool Exists(HKEY parent, LPCWSTR path) {
        HKEY key = nullptr;
        if (Open(parent, path, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    // The size comes from the vector; an empty vector passes a size of 0, which the empty
    // REG_BINARY and REG_NONE cases expect to succeed.
    static LONG SetBytes(HKEY key, LPCWSTR name, DWORD type, const Bytes& data) {
        return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    static LONG SetDword(HKEY key, LPCWSTR name, DWORD value) {
        // Stores the 4 in-memory bytes of the DWORD.
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    // The value's bytes, asking the size first as callers do.
    static LONG Query(HKEY key, LPCWSTR name, DWORD* type, Bytes* data) {
        DWORD size = 0;
        LONG rc = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
        if (rc != ERROR_SUCCESS) return rc;
        // The buffer is prefilled with a non-zero pattern so that any byte the second call fails
        // to write shows up as a mismatch against the expected data.
        data->assign(size, 0xCC);
        // size is in/out: it goes in as the buffer capacity and comes back as the number of bytes
        // written.
        return RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
    }
    // Enumerates by index from 0 until ERROR_NO_MORE_ITEMS. The 256-character buffer holds a
    // 255-character name plus its terminator, and size comes back as the length without the
    // terminator. Any other code is recorded and stops the loop, so a broken call cannot loop
    // forever.
    static std::vector<std::u16string> SubKeys(HKEY key) {
        std::vector<std::u16string> names;
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            DWORD size = 256;
            LONG rc = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(rc, static_cast<LONG>(ERROR_SUCCESS));
            if (rc != ERROR_SUCCESS) break;
            names.emplace_back(name, size);
        }
        return names;
    }

    // The fixture's own root, which also holds the hive files that tests inspect directly.
    std::string root_;
    // Every temporary directory made by this test, removed in TearDown.
    std::vector<std::string> dirs_;
};

TEST_F(RegistryTest, CreatesOpensAndClosesKeysInBothHives) {
    DWORD disposition = 0;
    // The first create makes all three levels at once and reports the key as new; the same path
    // again reports the existing key.
    HKEY deep = Create(HKEY_CURRENT_USER, W("Software\\Test\\Deep"), &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    HKEY again = Create(HKEY_CURRENT_USER, W("Software\\Test\\Deep"), &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_NE(deep, again);  // each open is a handle of its own

    // A value written through one handle is seen through the other and from the root.
    EXPECT_EQ(SetDword(deep, W("Start"), 1), ERROR_SUCCESS);
    HKEY viaRoot = nullptr;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, W("Software\\Test\\Deep"), &viaRoot), ERROR_SUCCESS);
    Bytes data;
    EXPECT_EQ(Query(viaRoot, W("Start"), nullptr, &data), ERROR_SUCCESS);
    // Opening with an empty subkey yields a new handle to the same key, so the value written
    // through deep is visible here.
    HKEY self = nullptr;  // empty and null subkeys open the key itself
    ASSERT_EQ(Open(again, W(""), &self), ERROR_SUCCESS);
    EXPECT_EQ(Query(self, W("Start"), nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(self), ERROR_SUCCESS);
    ASSERT_EQ(Open(again, nullptr, &self), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(self), ERROR_SUCCESS);

    // Preset to a non-null value so the next check proves that a failed open writes null into the
    // out-parameter.
    HKEY missing = reinterpret_cast<HKEY>(0x1234);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, W("Software\\Nope"), &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    // A relative multi-level path under a non-root handle whose first level is already missing.
    EXPECT_EQ(Open(deep, W("Nope\\Deeper"), &missing), ERROR_FILE_NOT_FOUND);

    // The machine hive is a separate database.
    if (geteuid() == 0) {
        HKEY machine = Create(HKEY_LOCAL_MACHINE, W("Software\\Test"), &disposition);
        EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
        EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, W("Software\\Test\\Deep")));
        EXPECT_EQ(RegCloseKey(machine), ERROR_SUCCESS);
        // Each hive is its own file under the platform root.
        EXPECT_TRUE(fs::exists(root_ + "/machine.db"));
    }
    EXPECT_TRUE(fs::exists(root_ + "/user.db"));

    for (HKEY key : {deep, again, viaRoot}) EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Closing a predefined root succeeds, and later tests in the same process keep using
    // HKEY_CURRENT_USER, so closing a root must not invalidate it.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepIt) {
    struct Case {
        const char16_t* created;
        const char16_t* opened;
    };
    // Each pair spells the same name in different case, using non-ASCII letters: umlauts,
    // Cyrillic, Greek with accents and final sigma, Polish, and ÿ, whose upper case lies outside
    // Latin-1.
    const Case same[] = {
        {u"Software", u"SOFTWARE"},
        {u"\u00C4rger", u"\u00E4RGER"},                          // Ärger / äRGER
        {u"\u041F\u0440\u0438\u0432\u0435\u0442", u"\u043F\u0420\u0418\u0412\u0415\u0422"},  // Привет / пРИВЕТ
        {u"\u0401\u0436", u"\u0451\u0416"},                       // Ёж / ёЖ
        {u"\u03A3\u03BF\u03C6\u03AF\u03B1", u"\u03C3\u039F\u03A6\u038A\u0391"},  // Σοφία / σΟΦΊΑ
        {u"\u03BF\u03C2", u"\u039F\u03A3"},                       // ος / ΟΣ: final sigma
        {u"\u0141\u00F3d\u017A", u"\u0142\u00D3D\u0179"},         // Łódź / łÓDŹ
        {u"\u00FF", u"\u0178"},                                   // ÿ / Ÿ
    };
    HKEY parent = Create(HKEY_CURRENT_USER, W("Names"));
    for (std::size_t i = 0; i < std::size(same); ++i) {
        const Case& c = same[i];
        // Labels any failure in this iteration with its index in same.
        SCOPED_TRACE(i);
        HKEY created = Create(parent, c.created);
        HKEY opened = nullptr;
        EXPECT_EQ(Open(parent, c.opened, &opened), ERROR_SUCCESS);
        DWORD disposition = 0;
        // Creating under the other spelling must report the existing key, not make a second one.
        HKEY recreated = Create(parent, c.opened, &disposition);
        EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
        // Value names fold the same way.
        EXPECT_EQ(SetDword(created, c.created, 7), ERROR_SUCCESS);
        Bytes data;
        EXPECT_EQ(Query(opened, c.opened, nullptr, &data), ERROR_SUCCESS);
        for (HKEY key : {created, opened, recreated}) RegCloseKey(key);
    }
    // Letters that only look alike stay apart.
    for (LPCWSTR distinct : {W("\u00DF"), W("SS"), W("A"), W("\u00C5"), W("I"), W("\u0130")})
        RegCloseKey(Create(parent, distinct));

    std::vector<std::u16string> names = SubKeys(parent);
    // The 8 folded pairs give 8 keys, plus the 6 distinct ones, making 14.
    EXPECT_EQ(names.size(), std::size(same) + 6);
    // Enumeration returns the spelling used when the key was created, not the spelling used later
    // to open it.
    for (const Case& c : same)  // the spelling of the creation survives
        EXPECT_NE(std::find(names.begin(), names.end(), c.created), names.end());
    RegCloseKey(parent);
}

TEST_F(RegistryTest, EnumeratesInFoldedOrderAndFollowsChanges) {
    HKEY parent = Create(HKEY_CURRENT_USER, W("Enum"));
    for (LPCWSTR name : {W("gamma"), W("Beta"), W("ALPHA2"), W("alpha")}) RegCloseKey(Create(parent, name));
    // The order compares folded names: alpha < alpha2 < beta < gamma, whatever the case each was
    // created with.
    EXPECT_EQ(SubKeys(parent), (std::vector<std::u16string>{u"alpha", u"ALPHA2", u"Beta", u"gamma"}));

    // A short buffer: ERROR_MORE_DATA and the size left alone; then exactly enough room.
    WCHAR name[8];
    // "ALPHA2" needs 6 characters plus a terminator, which makes 7. With room for 5 the call
    // returns ERROR_MORE_DATA and leaves size at 5, unlike value queries, which report the size
    // they need.
    DWORD size = 5;
    EXPECT_EQ(RegEnumKeyExW(parent, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    // Exactly 7 fits: on return size is 6, the length without the terminator, and name[6] holds
    // the terminator.
    size = 7;
    EXPECT_EQ(RegEnumKeyExW(parent, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, size), u"ALPHA2");
    EXPECT_EQ(name[size], 0);

    // Out of order and after writes (ours and another process's) the index still counts from
    // the start of the current list.
    size = 8;
    EXPECT_EQ(RegEnumKeyExW(parent, 3, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, size), u"gamma");
    size = 8;
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // The list becomes aaa, alpha, ALPHA2, Beta, gamma, so index 1 now names alpha, even though
    // this handle has already enumerated.
    RegCloseKey(Create(parent, W("aaa")));
    size = 8;
    EXPECT_EQ(RegEnumKeyExW(parent, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, size), u"alpha");
    // Another process adds "ab", making the list aaa, ab, alpha, ALPHA2, Beta, gamma, so index 2
    // on this existing handle must now be alpha. The child returns 1 or 2 to show which of its
    // steps failed.
    int child = InChild([] {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, W("Enum\\ab"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return 1;
        return RegCloseKey(key) == ERROR_SUCCESS ? 0 : 2;
    });
    ASSERT_EQ(child, 0);
    size = 8;
    EXPECT_EQ(RegEnumKeyExW(parent, 2, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, size), u"alpha");

    size = 8;
    // Six entries are indexed 0 to 5, so 6 is past the end; after that, a null name buffer is
    // rejected as invalid.
    EXPECT_EQ(RegEnumKeyExW(parent, 6, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyExW(parent, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(parent);
}

TEST_F(RegistryTest, ValuesRoundTripEveryType) {
    const DWORD dword = 0x7FFFFFFF;
    const ULONGLONG qword = 0x0102030405060708ull;
    // Copies n raw bytes from any object into a byte vector, so the expected data is exactly what
    // was stored.
    const auto raw = [](const void* p, std::size_t n) {
        const auto* b = static_cast<const BYTE*>(p);
        return Bytes(b, b + n);
    };
    struct Case {
        LPCWSTR name;
        DWORD type;
        Bytes data;
    };
    // Sizes are in bytes of UTF-16: "hello" is 5 characters plus a terminator, 12 bytes;
    // "%HOME%\x" is 8 plus 1, 18 bytes; "a\0bc\0" plus the literal's own terminator is 6
    // characters, 12 bytes, ending in a double terminator; "abc" is 6 bytes with no terminator.
    const Case cases[] = {
        {W("Sz"), REG_SZ, raw(u"hello", 12)},
        {W("Expand"), REG_EXPAND_SZ, raw(u"%HOME%\\x", 18)},
        {W("Multi"), REG_MULTI_SZ, raw(u"a\0bc\0", 12)},
        {W("Blob"), REG_BINARY, Bytes{0x00, 0xFF, 0x00, 0x20, 0x80}},
        {W("EmptyBlob"), REG_BINARY, Bytes{}},
        {W("Flags"), REG_DWORD, raw(&dword, 4)},
        {W("Big"), REG_QWORD, raw(&qword, 8)},
        {W("Nothing"), REG_NONE, Bytes{}},
        {W("Unterminated"), REG_SZ, raw(u"abc", 6)},  // stored as given, no terminator added
    };
    HKEY key = Create(HKEY_CURRENT_USER, kCertificates);
    for (const Case& c : cases) EXPECT_EQ(SetBytes(key, c.name, c.type, c.data), ERROR_SUCCESS);
    for (const Case& c : cases) {
        // Preset so the check proves the query writes the stored type.
        DWORD type = 0xDEADBEEF;
        Bytes data;
        EXPECT_EQ(Query(key, c.name, &type, &data), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }

    // Overwriting replaces type and bytes.
    EXPECT_EQ(SetBytes(key, W("flags"), REG_BINARY, Bytes(1000, 0x5A)), ERROR_SUCCESS);
    DWORD type = 0;
    Bytes data;
    EXPECT_EQ(Query(key, W("Flags"), &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data, Bytes(1000, 0x5A));

    // The default value answers to both a null and an empty name.
    EXPECT_EQ(SetBytes(key, nullptr, REG_SZ, raw(u"d", 4)), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, W(""), &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, raw(u"d", 4));

    // Deleted under a different case; a second delete reports the value as not found.
    EXPECT_EQ(RegDeleteValueW(key, W("BLOB")), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, W("Blob"), &type, &data), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, W("Blob")), ERROR_FILE_NOT_FOUND);
    // A null data pointer with a non-zero size is rejected.
    EXPECT_EQ(RegSetValueExW(key, W("x"), 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(RegistryTest, QueryFollowsTheWindowsSizeProtocol) {
    HKEY key = Create(HKEY_CURRENT_USER, W("Size"));
    const BYTE blob[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(RegSetValueExW(key, W("Blob"), 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    // With a null buffer, size is filled in with the stored length, 6, and the type is reported
    // too.
    EXPECT_EQ(RegQueryValueExW(key, W("Blob"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, REG_BINARY);

    BYTE buffer[8] = {};
    // A 5-byte buffer is too small: the call returns ERROR_MORE_DATA and updates size to the 6
    // bytes needed.
    size = 5;
    EXPECT_EQ(RegQueryValueExW(key, W("Blob"), nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    size = 6;
    EXPECT_EQ(RegQueryValueExW(key, W("Blob"), nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(buffer, blob, 6), 0);
    // An 8-byte buffer succeeds and size shrinks to the 6 bytes actually written.
    size = 8;
    EXPECT_EQ(RegQueryValueExW(key, W("Blob"), nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);

    // Asking only for the type, with neither buffer nor size, is allowed.
    EXPECT_EQ(RegQueryValueExW(key, W("Blob"), nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    // A buffer without a size is rejected, and so is a non-null reserved pointer.
    EXPECT_EQ(RegQueryValueExW(key, W("Blob"), nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExW(key, W("Blob"), &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    size = 8;
    EXPECT_EQ(RegQueryValueExW(key, W("Missing"), nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, EnforcesNameLimitsAndPathSyntax) {
    HKEY parent = Create(HKEY_CURRENT_USER, W("Limits"));
    HKEY key = nullptr;
    // 255 characters is the longest key name component that is accepted; 256 is refused.
    std::u16string longest(255, u'k');
    EXPECT_EQ(RegCreateKeyExW(parent, longest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    std::u16string tooLong(256, u'k');
    EXPECT_EQ(RegCreateKeyExW(parent, tooLong.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // The length limit applies to every component of a path, here the second one.
    EXPECT_EQ(Open(parent, (u"a\\" + tooLong).c_str(), &key), ERROR_INVALID_PARAMETER);

    // Value names are accepted up to 16383 characters, and 16384 is refused.
    std::u16string longestValue(16383, u'v');
    std::u16string tooLongValue(16384, u'v');
    EXPECT_EQ(SetDword(parent, longestValue.c_str(), 1), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(parent, tooLongValue.c_str(), 1), ERROR_INVALID_PARAMETER);

    struct PathCase {
        LPCWSTR path;
        LONG expected;
    };
    // A leading backslash, an empty inner component or a lone backslash is a bad path; trailing
    // backslashes are dropped, so the key is named "Trail".
    const PathCase paths[] = {
        {W("\\Lead"), ERROR_BAD_PATHNAME},
        {W("A\\\\B"), ERROR_BAD_PATHNAME},
        {W("\\"), ERROR_BAD_PATHNAME},
        {W("Trail\\\\"), ERROR_SUCCESS},  // trailing backslashes are ignored, as on Windows
    };
    for (const PathCase& p : paths) {
        key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(parent, p.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  p.expected);
        // A failed create may leave key null, so only a handle that was actually returned is
        // closed.
        if (key) RegCloseKey(key);
    }
    // Only two keys exist, so no rejected path left even a partial key behind. The 255 k's sort
    // before "Trail" because k comes before t after folding.
    EXPECT_EQ(SubKeys(parent), (std::vector<std::u16string>{longest, u"Trail"}));
    RegCloseKey(parent);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysAndDeleteTreeTakesAll) {
    HKEY certs = Create(HKEY_CURRENT_USER, kCertificates);
    // Creates both levels; the value under Sub lets the later tree delete show that values go with
    // their keys.
    HKEY leaf = Create(certs, W("AB12\\Sub"));
    EXPECT_EQ(SetDword(leaf, W("Blob"), 1), ERROR_SUCCESS);
    RegCloseKey(leaf);
    RegCloseKey(Create(certs, W("AB123")));  // a sibling whose name shares the prefix

    // A key that still has a subkey cannot be deleted on its own, and it stays intact.
    EXPECT_EQ(RegDeleteKeyW(certs, W("AB12")), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Exists(certs, W("AB12\\Sub")));
    EXPECT_EQ(RegDeleteKeyW(certs, W("Missing")), ERROR_FILE_NOT_FOUND);
    // An empty subkey names the root itself, which cannot be deleted; a null subkey is an invalid
    // parameter here, unlike for RegDeleteTreeW.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, W("")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(certs, nullptr), ERROR_INVALID_PARAMETER);
    // Both the path and its case differ from the creation spelling, yet the leaf is removed while
    // its parent stays.
    EXPECT_EQ(RegDeleteKeyW(certs, W("ab12\\SUB")), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(certs, W("AB12\\Sub")));
    EXPECT_TRUE(Exists(certs, W("AB12")));

    // The tree goes with its values: a key made again under the same name starts empty.
    leaf = Create(certs, W("AB12\\Sub\\Deeper"));
    EXPECT_EQ(SetDword(leaf, W("Blob"), 1), ERROR_SUCCESS);
    RegCloseKey(leaf);
    // The tree delete must remove AB12 and all below it without touching AB123, whose name merely
    // starts the same way.
    EXPECT_EQ(RegDeleteTreeW(certs, W("AB12")), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(certs, W("AB12")));
    EXPECT_TRUE(Exists(certs, W("AB123")));
    // Recreated under the same path, the leaf has no value, so the old values were deleted with
    // the tree rather than left behind.
    leaf = Create(certs, W("AB12\\Sub\\Deeper"));
    Bytes data;
    EXPECT_EQ(Query(leaf, W("Blob"), nullptr, &data), ERROR_FILE_NOT_FOUND);
    RegCloseKey(leaf);
    EXPECT_EQ(RegDeleteTreeW(certs, W("Missing")), ERROR_FILE_NOT_FOUND);

    // A null subkey empties the key and keeps it.
    EXPECT_EQ(SetDword(certs, W("Own"), 1), ERROR_SUCCESS);
    // A null subkey removes the key's subkeys and its own values but keeps the key itself.
    EXPECT_EQ(RegDeleteTreeW(certs, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(certs).empty());
    EXPECT_EQ(Query(certs, W("Own"), nullptr, &data), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, kCertificates));
    RegCloseKey(certs);
}

TEST_F(RegistryTest, HandleOfADeletedKeyReportsKeyDeleted) {
    HKEY held = Create(HKEY_CURRENT_USER, W("Doomed\\Child"));
    EXPECT_EQ(SetDword(held, W("v"), 1), ERROR_SUCCESS);
    // Deletes the parent of the key that held is open on.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, W("Doomed")), ERROR_SUCCESS);
    // Made again under the same name, the key is a new one: the old handle stays dead.
    HKEY again = Create(HKEY_CURRENT_USER, W("Doomed\\Child"));

    Bytes data;
    HKEY sub = nullptr;
    WCHAR name[16];
    DWORD size = 16;
    DWORD dataSize = 4;
    // Every operation through the dead handle reports ERROR_KEY_DELETED, including an open with a
    // null subkey.
    EXPECT_EQ(RegQueryValueExW(held, W("v"), nullptr, nullptr, nullptr, &dataSize), ERROR_KEY_DELETED);
    EXPECT_EQ(SetDword(held, W("v"), 2), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteValueW(held, W("v")), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyExW(held, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(Open(held, W("x"), &sub), ERROR_KEY_DELETED);
    EXPECT_EQ(Open(held, nullptr, &sub), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyExW(held, W("x"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteTreeW(held, nullptr), ERROR_KEY_DELETED);
    // Only closing the dead handle succeeds, which releases it.
    EXPECT_EQ(RegCloseKey(held), ERROR_SUCCESS);
    // The recreated key holds no "v", so the old handle's key was not revived.
    EXPECT_EQ(Query(again, W("v"), nullptr, &data), ERROR_FILE_NOT_FOUND);
    RegCloseKey(again);
}

TEST_F(RegistryTest, StaleAndForeignHandlesAreInvalid) {
    HKEY closed = Create(HKEY_CURRENT_USER, W("Stale"));
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    HKEY reused = Create(HKEY_CURRENT_USER, W("Stale"));  // likely takes the freed slot
    int local = 0;
    // Each of these must fail as an invalid handle: a closed handle, null, an address that was
    // never a handle, an unoffered root value, and a handle value shifted by one. Because closed
    // is expected to stay invalid even after reused was opened, a handle value must not become
    // valid again through a later open.
    const HKEY bad[] = {
        closed,
        nullptr,
        reinterpret_cast<HKEY>(&local),
        reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)),  // a root we do not offer
        reinterpret_cast<HKEY>(reinterpret_cast<std::uintptr_t>(reused) + 1),
    };
    for (HKEY key : bad) {
        HKEY sub = nullptr;
        DWORD size = 0;
        WCHAR name[4];
        EXPECT_EQ(Open(key, W("x"), &sub), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExW(key, W("v"), nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetDword(key, W("v"), 1), ERROR_INVALID_HANDLE);
        size = 4;
        EXPECT_EQ(RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteTreeW(key, nullptr), ERROR_INVALID_HANDLE);
        // Closing a bad handle, including closing one a second time, reports ERROR_INVALID_HANDLE.
        EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(RegCloseKey(reused), ERROR_SUCCESS);
}

// The machine hive is writable by whoever may write its file, as an access-control list would
// decide: a root's files stay root's, a sandbox root that a user owns is that user's to write.
TEST_F(RegistryTest, MachineHiveWritabilityFollowsTheFilePermissions) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Set up as root: a value and a child key in the machine hive, which the child process will
    // try to change.
    HKEY existing = Create(HKEY_LOCAL_MACHINE, W("SYSTEM\\CurrentControlSet\\Control\\Wmi\\GlobalLogger"));
    ASSERT_EQ(SetDword(existing, W("Start"), 1), ERROR_SUCCESS);
    RegCloseKey(Create(existing, W("Child")));
    RegCloseKey(existing);
    // root's own files, readable by all, as in the system location.
    std::string empty = NewRoot();
    // The directories and the file stay root's; mode 0755 and 0644 let others read but not write
    // or create files.
    for (const std::string& path : {root_, empty}) ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    ASSERT_EQ(chmod((root_ + "/machine.db").c_str(), 0644), 0);
    // Snapshot used afterwards to prove that the refused writes left the file byte for byte
    // unchanged.
    const std::string before = ReadFile(root_ + "/machine.db");

    int status = InChild([&] {
        // The group is dropped before the user because once the uid is no longer root, the gid can
        // no longer be changed. Code 100 marks a failed drop; codes 1 to 12 name the first check
        // that failed.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 100;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W("SYSTEM\\CurrentControlSet\\Control\\Wmi\\GlobalLogger"), 0,
                          KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            return 1;
        DWORD start = 0;
        DWORD size = sizeof start;
        if (RegQueryValueExW(key, W("Start"), nullptr, nullptr, reinterpret_cast<BYTE*>(&start), &size) !=
                ERROR_SUCCESS ||
            start != 1)
            return 2;
        HKEY created = nullptr;
        // Opening for full access succeeded, yet every kind of change is refused: creating a new
        // key, creating over the existing Child, setting, deleting a value, deleting a key and
        // emptying the tree.
        if (RegCreateKeyExW(key, W("New"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr) !=
            ERROR_ACCESS_DENIED)
            return 3;
        if (RegCreateKeyExW(key, W("Child"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr) !=
            ERROR_ACCESS_DENIED)
            return 4;
        if (SetDword(key, W("Start"), 0) != ERROR_ACCESS_DENIED) return 5;
        if (RegDeleteValueW(key, W("Start")) != ERROR_ACCESS_DENIED) return 6;
        if (RegDeleteKeyW(key, W("Child")) != ERROR_ACCESS_DENIED) return 7;
        if (RegDeleteTreeW(key, nullptr) != ERROR_ACCESS_DENIED) return 8;
        RegCloseKey(key);
        // Without a machine database everything reads as empty, and the file cannot be made.
        setenv("NPQ_PLATFORM_ROOT", empty.c_str(), 1);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W("SYSTEM"), 0, KEY_READ, &key) != ERROR_FILE_NOT_FOUND) return 9;
        WCHAR name[8];
        size = 8;
        if (RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_NO_MORE_ITEMS)
            return 10;
        if (RegQueryValueExW(HKEY_LOCAL_MACHINE, W("v"), nullptr, nullptr, nullptr, &size) != ERROR_FILE_NOT_FOUND)
            return 11;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, W("X"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                            nullptr) != ERROR_ACCESS_DENIED)
            return 12;
        return 0;
    });
    EXPECT_EQ(status, 0) << "the first check that failed in the child";
    EXPECT_TRUE(ReadFile(root_ + "/machine.db") == before) << "the machine hive changed";
    EXPECT_FALSE(fs::exists(empty + "/machine.db"));

    // The same files handed to the user, and a new root of the user's without any hive yet.
    for (const std::string& path : {root_, root_ + "/machine.db"}) ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(empty.c_str(), 65534, 65534), 0);
    status = InChild([&] {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 100;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W("SYSTEM\\CurrentControlSet\\Control\\Wmi\\GlobalLogger"), 0,
                          KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            return 21;
        // The value and the deletion are written through the hive file the parent reads next.
        if (SetDword(key, W("Start"), 7) != ERROR_SUCCESS) return 22;
        if (RegDeleteKeyW(key, W("Child")) != ERROR_SUCCESS) return 23;
        RegCloseKey(key);
        setenv("NPQ_PLATFORM_ROOT", empty.c_str(), 1);
        HKEY created = nullptr;
        // In the user-owned empty root, creating a key makes machine.db, owned by the user, as
        // checked at the end.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, W("X"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                            nullptr) != ERROR_SUCCESS)
            return 24;
        RegCloseKey(created);
        return 0;
    });
    EXPECT_EQ(status, 0) << "the first check that failed in the child";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, W("SYSTEM\\CurrentControlSet\\Control\\Wmi\\GlobalLogger"), 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD start = 0;
    DWORD size = sizeof start;
    // The parent, still root, sees the 7 the child wrote.
    EXPECT_EQ(RegQueryValueExW(key, W("Start"), nullptr, nullptr, reinterpret_cast<BYTE*>(&start), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(start, 7u);
    RegCloseKey(key);
    struct stat made {};
    ASSERT_EQ(stat((empty + "/machine.db").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 65534u);
}

TEST_F(RegistryTest, WriteWaitsForAnotherProcessThenFailsBusy) {
    HKEY key = Create(HKEY_CURRENT_USER, W("Busy"));
    ASSERT_EQ(SetDword(key, W("v"), 1), ERROR_SUCCESS);
    // held lets the child tell the parent that it has taken the lock; release lets the parent tell
    // it to drop the lock.
    int held[2];
    int release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const std::string path = root_ + "/user.db";
    pid_t pid = fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) _exit(1);
        // BEGIN IMMEDIATE takes the database's write lock at once without writing anything, so
        // readers can still proceed while the registry's writes must wait.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(2);
        char byte = 1;
        if (write(held[1], &byte, 1) != 1) _exit(3);
        if (read(release[0], &byte, 1) != 1) _exit(4);  // hold the lock until told
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        _exit(0);
    }
    char byte = 0;
    // Blocks until the child holds the lock, so the write below is sure to meet it.
    ASSERT_EQ(read(held[0], &byte, 1), 1);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SetDword(key, W("v"), 2), ERROR_BUSY);
    // The write gives up with ERROR_BUSY only after waiting at least 2 seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // it did wait
    // Readers are not held up by a pending write.
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, W("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);

    // Lets the child roll back and exit. A status of 0 means it exited normally with code 0; codes
    // 1 to 4 would name its failed step.
    ASSERT_EQ(write(release[1], &byte, 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
    // With the lock gone, writing works again.
    EXPECT_EQ(SetDword(key, W("v"), 3), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DamagedOrForeignFilesGiveBadDb) {
    const std::string path = root_ + "/user.db";
    std::string garbage(8192, '\0');
    // A deterministic pattern that is not a database file.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
    WriteFile(path, garbage);
    HKEY key = nullptr;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, W("A"), &key), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W("A"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB);
    // The damaged file is reported, not replaced with a fresh hive.
    EXPECT_TRUE(ReadFile(path) == garbage) << "the damaged file was rewritten";

    // A sound SQLite file that is not a hive.
    fs::remove(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // A valid SQLite file that does not have a hive's tables, which still gives ERROR_BADDB.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE keys(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, W("A"), &key), ERROR_BADDB);

    // A real hive whose pages were overwritten after the header: every call fails cleanly.
    std::string other = NewRoot();
    UseRoot(other);
    HKEY parent = Create(HKEY_CURRENT_USER, W("Store"));
    // 200 keys, each with a 300-byte value, make the file large enough to damage many pages. Names
    // are "Key", a letter from i mod 26 and i/26+1 x's: i=0 gives KeyAx, i=27 gives KeyBxx.
    for (int i = 0; i < 200; ++i) {
        std::u16string name = u"Key" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                              std::u16string(i / 26 + 1, u'x');
        HKEY child = Create(parent, name.c_str());
        EXPECT_EQ(SetBytes(child, W("Blob"), REG_BINARY, Bytes(300, static_cast<BYTE>(i))), ERROR_SUCCESS);
        RegCloseKey(child);
    }
    RegCloseKey(parent);
    std::string bytes = ReadFile(other + "/user.db");
    ASSERT_GT(bytes.size(), 16384u);
    // Every byte from offset 4096 to the end is XORed with a position-dependent pattern, leaving
    // the start of the file intact.
    for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ (i * 37));
    WriteFile(other + "/user.db", bytes);
    LONG rc = Open(HKEY_CURRENT_USER, W("Store\\KeyAx"), &key);
    EXPECT_EQ(rc, ERROR_BADDB);
    // If the open wrongly succeeds, the handle is still closed so it does not leak into later
    // tests.
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, W("Store")), ERROR_BADDB);
}

// The connection kept open between calls serves only while the file is the one it opened: a file
// replaced, written by another process or damaged in place is read afresh.
TEST_F(RegistryTest, AKeptConnectionFollowsTheFile) {
    // Opens, reads and closes on every call, so each read goes through whatever connection the
    // registry kept for the current root.
    auto readV = [](DWORD* value) {
        HKEY key = nullptr;
        LONG rc = Open(HKEY_CURRENT_USER, W("Cache"), &key);
        if (rc != ERROR_SUCCESS) return rc;
        DWORD size = sizeof *value;
        rc = RegQueryValueExW(key, W("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return rc;
    };
    // Creates the key if needed and writes v, closing the handle again.
    auto writeV = [](DWORD value) {
        HKEY key = Create(HKEY_CURRENT_USER, W("Cache"));
        LONG rc = SetDword(key, W("v"), value);
        RegCloseKey(key);
        return rc;
    };
    ASSERT_EQ(writeV(1), ERROR_SUCCESS);
    DWORD value = 0;
    ASSERT_EQ(readV(&value), ERROR_SUCCESS);  // this read's connection stays open
    EXPECT_EQ(value, 1u);

    // Replaced by rename: another inode.
    std::string other = NewRoot();
    UseRoot(other);
    ASSERT_EQ(writeV(2), ERROR_SUCCESS);
    UseRoot(root_);
    // The rename puts another file at the same path while the old connection may still be kept;
    // the read must see 2 from the new file.
    fs::rename(other + "/user.db", root_ + "/user.db");
    ASSERT_EQ(readV(&value), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);

    // Written by another process (which inherited the kept connection and must not use it).
    EXPECT_EQ(InChild([&] { return writeV(3) == ERROR_SUCCESS ? 0 : 1; }), 0);
    ASSERT_EQ(readV(&value), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
    ASSERT_EQ(writeV(4), ERROR_SUCCESS);  // and this process still writes
    ASSERT_EQ(readV(&value), ERROR_SUCCESS);
    EXPECT_EQ(value, 4u);

    // Damaged in place, same inode and size, after a read kept the connection open.
    std::string damaged = NewRoot();
    UseRoot(damaged);
    ASSERT_EQ(writeV(5), ERROR_SUCCESS);
    ASSERT_EQ(readV(&value), ERROR_SUCCESS);
    const std::string path = damaged + "/user.db";
    std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), 4096u);
    // The same number of bytes is rewritten in place, so the path, inode and size all stay as they
    // were and only the content changes.
    for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ (i * 37 + 1));
    // Sleeping first lets the write get a modification time that differs from that of the last
    // write.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the file clock's tick
    {
        // Opening with in|out does not truncate, so the file keeps its inode.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(readV(&value), ERROR_BADDB);
}

// Only the current hives are kept open: moving through many platform roots holds no more files.
TEST_F(RegistryTest, KeptConnectionsFollowThePlatformRoot) {
    // Counts this process's open descriptors through /proc, which exists on Linux.
    auto openFiles = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    auto before = openFiles();
    // Each of the 40 roots opens a user hive, and the machine probe looks at a root that has no
    // machine.db. If old roots' connections stayed open, the count would rise by at least 40; the
    // limit allows 8.
    for (int i = 0; i < 40; ++i) {
        UseRoot(NewRoot());
        HKEY key = Create(HKEY_CURRENT_USER, W("A"));
        RegCloseKey(key);
        EXPECT_TRUE(Exists(HKEY_CURRENT_USER, W("A")));  // a read that keeps its connection
        EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, W("A")));
    }
    EXPECT_LE(openFiles() - before, 8);
}

TEST_F(RegistryTest, DataPersistsInTheFileAcrossReopen) {
    // Creates three levels, the last a Cyrillic name, and closes the only handle before the file
    // is copied.
    HKEY key = Create(HKEY_CURRENT_USER, W("Software\\Persist\\\u0416"));
    const Bytes blob{9, 8, 7};
    ASSERT_EQ(SetBytes(key, W("Blob"), REG_BINARY, blob), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // With every handle closed the file alone holds the data: a copy under another root reads back.
    std::string copy = NewRoot();
    fs::copy_file(root_ + "/user.db", copy + "/user.db");
    UseRoot(copy);
    // Opened in the copy with different case on every level, including ж for Ж, and the value is
    // read as "blob".
    ASSERT_EQ(Open(HKEY_CURRENT_USER, W("software\\PERSIST\\\u0436"), &key), ERROR_SUCCESS);
    Bytes data;
    DWORD type = 0;
    EXPECT_EQ(Query(key, W("blob"), &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data, blob);
    RegCloseKey(key);
    HKEY persist = nullptr;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, W("Software\\Persist"), &persist), ERROR_SUCCESS);
    // The name comes back in its creation spelling Ж.
    EXPECT_EQ(SubKeys(persist), std::vector<std::u16string>{u"\u0416"});
    RegCloseKey(persist);

    // The variable is read at every open: an empty root has none of it.
    UseRoot(NewRoot());
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, W("Software")));
}

TEST(HivePathTest, FollowsThePlatformRootAndTheUsualPlaces) {
    // With the root variable set, both hives sit directly inside it.
    setenv("NPQ_PLATFORM_ROOT", "/srv/npq", 1);
    EXPECT_EQ(pal::MachineHivePath(), "/srv/npq/machine.db");
    EXPECT_EQ(pal::UserHivePath(), "/srv/npq/user.db");
    unsetenv("NPQ_PLATFORM_ROOT");
    // Without the variable, the machine hive has a fixed system location.
    EXPECT_EQ(pal::MachineHivePath(), "/var/lib/npquarvex/machine.db");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string savedXdg = xdg ? xdg : "";
    // The user hive goes under XDG_DATA_HOME when it is set, else under HOME's .local/share; the
    // HOME case is checked only when HOME is set and non-empty.
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(pal::UserHivePath(), "/data/home/npquarvex/user.db");
    unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (home && *home) {
        EXPECT_EQ(pal::UserHivePath(), std::string(home) + "/.local/share/npquarvex/user.db");
    }
    // Restores XDG_DATA_HOME only if it was set beforehand.
    if (xdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
}

}  // namespace
