// RegReadSubkeyValues and RegReadKeyValues: the one-transaction reads that system stores and key
// containers use must see what RegOpenKeyExW, RegEnumKeyExW and RegQueryValueExW see.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pal/registry.h"

namespace {

using Bytes = std::vector<BYTE>;

// One record per callback. present, types and data run in parallel: Walk fills one entry per
// requested name, while ReadKeyValues keeps one Visit per name with a single entry.
struct Visit {
    std::u16string name;
    std::vector<bool> present;
    std::vector<DWORD> types;
    std::vector<Bytes> data;
};

class SubkeyValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so pattern then names the directory it made. It is
        // exported as NPQ_PLATFORM_ROOT before the first registry call and removed recursively in
        // TearDown, so each test starts with no keys left by another.
        char pattern[] = "/tmp/npq-subkey-values-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("NPQ_PLATFORM_ROOT", root_.c_str(), 1);
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W("Software\\Walk"), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  static_cast<LONG>(ERROR_SUCCESS));
    }
    void TearDown() override {
        if (key_) RegCloseKey(key_);
        unsetenv("NPQ_PLATFORM_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Creates subkey under key_ along with any missing intermediate keys, as in A\\Deeper. A null
    // value leaves the subkey with no values. A failed ASSERT only returns from this helper.
    void Put(LPCWSTR subkey, LPCWSTR value, DWORD type, const Bytes& data) {
        HKEY child = nullptr;
        ASSERT_EQ(RegCreateKeyExW(key_, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child,
                                  nullptr),
                  static_cast<LONG>(ERROR_SUCCESS));
        if (value) {
            EXPECT_EQ(RegSetValueExW(child, value, 0, type, data.data(), static_cast<DWORD>(data.size())),
                      static_cast<LONG>(ERROR_SUCCESS));
        }
        RegCloseKey(child);
    }

    // Asks for Blob and Seq in that order. The callback receives names.size() results and copies
    // their bytes into the Visit. It returns false once stopAfter visits are recorded; the default
    // is the largest size_t, so the walk runs to the end.
    LONG Walk(HKEY key, std::vector<Visit>* visits, std::size_t stopAfter = ~std::size_t{0}) const {
        const std::vector<LPCWSTR> names = {W("Blob"), W("Seq")};
        return pal::RegReadSubkeyValues(key, names, [&](const std::u16string& name, const pal::RegSubkeyValue* values) {
            Visit v{name, {}, {}, {}};
            for (std::size_t i = 0; i < names.size(); ++i) {
                v.present.push_back(values[i].present);
                v.types.push_back(values[i].type);
                v.data.emplace_back(values[i].data, values[i].data + values[i].size);
            }
            visits->push_back(std::move(v));
            return visits->size() < stopAfter;
        });
    }

    std::string root_;
    HKEY key_ = nullptr;
};

TEST_F(SubkeyValuesTest, SeesSubkeysInEnumerationOrderWithTheirNamedValues) {
    Put(W("b"), W("blob"), REG_BINARY, {1, 2, 3});     // value names compare without case
    Put(W("b"), W("Other"), REG_BINARY, {9});          // not asked for
    Put(W("A"), W("Seq"), REG_QWORD, {7, 0, 0, 0, 0, 0, 0, 0});
    Put(W("A"), W("Blob"), REG_BINARY, {});           // present, empty
    Put(W("A\\Deeper"), W("Blob"), REG_BINARY, {5});  // a grandchild is not a subkey
    Put(W("c"), nullptr, 0, {});                      // no values at all

    std::vector<Visit> visits;
    ASSERT_EQ(Walk(key_, &visits), static_cast<LONG>(ERROR_SUCCESS));

    std::vector<std::u16string> enumerated;
    // Reference order from plain enumeration: size is in and out, giving the name's length, and
    // the loop ends at the first non-success, normally the end of the subkeys.
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD size = 256;
        if (RegEnumKeyExW(key_, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        enumerated.emplace_back(name, size);
    }
    ASSERT_EQ(visits.size(), enumerated.size());
    for (std::size_t i = 0; i < visits.size(); ++i) EXPECT_EQ(visits[i].name, enumerated[i]);

    // Expected order A, b, c; each entry in types and data follows the requested names, Blob first
    // and then Seq.
    ASSERT_EQ(visits.size(), 3u);
    EXPECT_EQ(visits[0].name, u"A");
    EXPECT_EQ(visits[0].present, (std::vector<bool>{true, true}));
    EXPECT_EQ(visits[0].types, (std::vector<DWORD>{REG_BINARY, REG_QWORD}));
    EXPECT_EQ(visits[0].data, (std::vector<Bytes>{{}, {7, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(visits[1].name, u"b");
    // The lowercase "blob" matches the requested Blob; Other is not requested and Seq is absent.
    EXPECT_EQ(visits[1].present, (std::vector<bool>{true, false}));
    EXPECT_EQ(visits[1].data[0], (Bytes{1, 2, 3}));
    EXPECT_EQ(visits[2].name, u"c");
    EXPECT_EQ(visits[2].present, (std::vector<bool>{false, false}));
}

TEST_F(SubkeyValuesTest, StopsWhenTheVisitSaysSo) {
    for (LPCWSTR name : {W("one"), W("two"), W("three")}) Put(name, W("Blob"), REG_BINARY, {1});
    std::vector<Visit> visits;
    // The callback returns false after the second visit; stopping early still counts as
    // ERROR_SUCCESS and no third visit happens.
    EXPECT_EQ(Walk(key_, &visits, 2), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(visits.size(), 2u);
}

TEST_F(SubkeyValuesTest, FailsAsEnumerationDoes) {
    std::vector<Visit> visits;
    EXPECT_EQ(Walk(key_, &visits), static_cast<LONG>(ERROR_SUCCESS));  // no subkeys
    // A handle value that was never opened fails before any callback.
    EXPECT_EQ(Walk(reinterpret_cast<HKEY>(std::uintptr_t{0x1234}), &visits), static_cast<LONG>(ERROR_INVALID_HANDLE));
    // A null callback is refused up front.
    EXPECT_EQ(pal::RegReadSubkeyValues(key_, {W("Blob")}, nullptr), static_cast<LONG>(ERROR_INVALID_PARAMETER));

    HKEY gone = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, W("Software\\Walk"), 0, KEY_READ, &gone),
              static_cast<LONG>(ERROR_SUCCESS));
    // The handle gone stays open while its key tree is deleted, so the next walk sees a deleted
    // key rather than a missing one. visits is shared by every call in this test, so the check
    // below shows that none of them visited anything.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, W("Software\\Walk")), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(Walk(gone, &visits), static_cast<LONG>(ERROR_KEY_DELETED));
    RegCloseKey(gone);
    EXPECT_TRUE(visits.empty());
}

// What RegOpenKeyExW and RegQueryValueExW give for each name, as RegReadKeyValues reports it.
LONG OpenAndQuery(HKEY key, LPCWSTR subKey, const std::vector<LPCWSTR>& names, std::vector<Visit>* out) {
    // Reference behaviour. When the open fails, the error is returned with nothing pushed to out.
    // Each value is read twice: first with a null buffer to learn its size, then into a buffer of
    // that size. An absent value is recorded as type 0 with empty data.
    HKEY opened = nullptr;
    LONG err = RegOpenKeyExW(key, subKey, 0, KEY_READ, &opened);
    if (err != ERROR_SUCCESS) return err;
    for (LPCWSTR name : names) {
        Visit v;
        DWORD type = 0;
        DWORD size = 0;
        bool present = RegQueryValueExW(opened, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
        Bytes data(size);
        if (present) {
            EXPECT_EQ(RegQueryValueExW(opened, name, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
        }
        v.present.push_back(present);
        v.types.push_back(present ? type : 0);
        v.data.push_back(present ? data : Bytes{});
        out->push_back(std::move(v));
    }
    RegCloseKey(opened);
    return ERROR_SUCCESS;
}

LONG ReadKeyValues(HKEY key, LPCWSTR subKey, const std::vector<LPCWSTR>& names, std::vector<Visit>* out) {
    // out is pre-sized so the callback can store each result by its index i; seen checks that no
    // index is reported twice.
    out->assign(names.size(), Visit{});
    std::vector<bool> seen(names.size());
    LONG err = pal::RegReadKeyValues(key, subKey, names, [&](std::size_t i, const pal::RegSubkeyValue& value) {
        EXPECT_FALSE(seen[i]);
        seen[i] = true;
        (*out)[i].present.push_back(value.present);
        (*out)[i].types.push_back(value.type);
        (*out)[i].data.emplace_back(value.data, value.data + value.size);
    });
    // On failure no callback may have run, and out is cleared to match OpenAndQuery, which pushes
    // nothing when the open fails; on success every index must have been reported exactly once.
    if (err != ERROR_SUCCESS) {
        EXPECT_EQ(seen, std::vector<bool>(names.size())) << "visited before failing";
        out->clear();
    } else {
        EXPECT_EQ(seen, std::vector<bool>(names.size(), true));
    }
    return err;
}

TEST_F(SubkeyValuesTest, ReadKeyValuesAgreesWithOpenAndQuery) {
    Put(W("c1"), W("Key"), REG_BINARY, {1, 2, 3});
    Put(W("c1"), W("Cert"), REG_BINARY, {});
    Put(W("c1\\deeper"), W("Key"), REG_DWORD, {4, 0, 0, 0});
    // Mixed case, a missing name and a null name, which RegQueryValueExW reads as the key's
    // default value.
    const std::vector<LPCWSTR> names = {W("KEY"), W("cert"), W("missing"), nullptr};

    struct Case {
        HKEY base;
        LPCWSTR subKey;
    };
    const Case cases[] = {
        {key_, W("C1")},                                   // names compare without case
        {key_, W("c1\\deeper\\")},                         // a trailing backslash is ignored
        {key_, nullptr},                                   // the key itself
        {HKEY_CURRENT_USER, W("Software\\Walk\\c1")},      // from a root
        {key_, W("absent")},                               // ERROR_FILE_NOT_FOUND
        {key_, W("c1\\absent")},                           //
        {key_, W("\\c1")},                                 // ERROR_BAD_PATHNAME
        {reinterpret_cast<HKEY>(std::uintptr_t{0x1234}), W("c1")},  // ERROR_INVALID_HANDLE
    };
    for (const Case& c : cases) {
        std::vector<Visit> expected;
        std::vector<Visit> got;
        // The expected result comes from OpenAndQuery on the same path, so each case needs only
        // its inputs.
        const LONG expectedErr = OpenAndQuery(c.base, c.subKey, names, &expected);
        EXPECT_EQ(ReadKeyValues(c.base, c.subKey, names, &got), expectedErr) << (c.subKey ? "with a path" : "");
        // When the open fails, both vectors are empty and the comparison loop does nothing.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].present, expected[i].present) << i;
            EXPECT_EQ(got[i].types, expected[i].types) << i;
            EXPECT_EQ(got[i].data, expected[i].data) << i;
        }
    }

    // A handle whose key was deleted under it.
    HKEY gone = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key_, W("c1"), 0, KEY_READ, &gone), static_cast<LONG>(ERROR_SUCCESS));
    // The handle gone stays open while c1 is deleted under it, so the read below fails with
    // ERROR_KEY_DELETED.
    ASSERT_EQ(RegDeleteTreeW(key_, W("c1")), static_cast<LONG>(ERROR_SUCCESS));
    std::vector<Visit> got;
    EXPECT_EQ(ReadKeyValues(gone, nullptr, names, &got), static_cast<LONG>(ERROR_KEY_DELETED));
    RegCloseKey(gone);
    // A null callback is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(pal::RegReadKeyValues(key_, nullptr, names, nullptr), static_cast<LONG>(ERROR_INVALID_PARAMETER));
}

// A deep path is remembered between reads; a key deleted and made again, here or in another
// process, must be found afresh.
TEST_F(SubkeyValuesTest, ReadKeyValuesFollowsKeysRemadeHereOrElsewhere) {
    // Reads v four levels down; out is cleared first so a failed read leaves it empty.
    auto read = [](Bytes* out) {
        out->clear();
        return pal::RegReadKeyValues(HKEY_CURRENT_USER, W("Software\\Walk\\a\\b\\c"), {W("v")},
                                     [&](std::size_t, const pal::RegSubkeyValue& value) {
                                         out->assign(value.data, value.data + value.size);
                                     });
    };
    // Deletes the whole a subtree and creates the path again with a one-byte v, so the keys on the
    // path are new each time.
    auto remake = [](BYTE content) {
        RegDeleteTreeW(HKEY_CURRENT_USER, W("Software\\Walk\\a"));
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, W("Software\\Walk\\a\\b\\c"), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        bool ok = RegSetValueExW(key, W("v"), 0, REG_BINARY, &content, 1) == ERROR_SUCCESS;
        RegCloseKey(key);
        return ok;
    };
    Bytes value;
    ASSERT_TRUE(remake(1));
    ASSERT_EQ(read(&value), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(value, Bytes{1});

    // After a successful read of the deep path, deleting the tree must give ERROR_FILE_NOT_FOUND,
    // and making it again must give the new content.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, W("Software\\Walk\\a")), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(read(&value), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(remake(2));
    ASSERT_EQ(read(&value), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(value, Bytes{2});

    // Another process writes through a connection of its own while ours stays open.
    pid_t pid = fork();
    // The child writes 3 through its own connection and leaves with _exit, which skips atexit
    // handlers and static destructors it shares with the parent; its exit status says whether
    // remake worked.
    if (pid == 0) _exit(remake(3) ? 0 : 1);
    int status = 0;
    // Waiting for the child ensures its write has finished before this process reads.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(read(&value), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(value, Bytes{3});
    // A plain open and query agrees with RegReadKeyValues about the value written by the other
    // process.
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, W("Software\\Walk\\a\\b\\c"), 0, KEY_READ, &opened),
              static_cast<LONG>(ERROR_SUCCESS));
    BYTE byte = 0;
    DWORD size = 1;
    EXPECT_EQ(RegQueryValueExW(opened, W("v"), nullptr, nullptr, &byte, &size), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(byte, 3);
    RegCloseKey(opened);
}

}  // namespace
