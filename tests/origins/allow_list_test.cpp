// The allow-list's two sources: the deployment's text compiled in, and the machine hive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "origins/origins.h"
#include "pal/registry.h"
#include "tests/support/platform_root.h"

namespace {

// Dereferences without a check, so every URL given here must be one OriginOfUrl accepts.
npq::Origin OriginOf(const char* url) { return *npq::OriginOfUrl(url); }

TEST(OriginAllowList, TextWithCommentsAndRejectedLines) {
    npq::OriginAllowList list;
    std::vector<std::string> rejected;
    list.AddText("# the bank\n\n  https://bank.example   # main site\r\nhttps://bank.example/login\n"
                 "https://*.bank.example:*\nnot an origin\nfile://",
                 &rejected);
    ASSERT_EQ(3u, list.Entries().size());
    // Rejected lines are reported trimmed of comment and spaces: one has a path, one is no origin
    // at all.
    EXPECT_EQ((std::vector<std::string>{"https://bank.example/login", "not an origin"}), rejected);
    EXPECT_TRUE(list.Allows(OriginOf("https://bank.example/")));
    EXPECT_TRUE(list.Allows(OriginOf("https://www.bank.example:8443/")));
    EXPECT_TRUE(list.Allows(OriginOf("file:///x.html")));
    EXPECT_FALSE(list.Allows(OriginOf("https://evil.example/")));
    // An empty list allows nothing, file pages included.
    EXPECT_FALSE(npq::OriginAllowList().Allows(OriginOf("file:///x.html")));
}

TEST(OriginAllowList, CompiledDeploymentListHoldsOnlyEntries) {
    npq::OriginAllowList list;
    std::vector<std::string> rejected;
    list.AddText(npq::DeploymentOriginsText(), &rejected);
    // rejected.front() is only evaluated when the expectation fails, that is when rejected is not
    // empty.
    EXPECT_TRUE(rejected.empty()) << rejected.front();
}

class MachineOrigins : public ::testing::Test {
protected:
    npqtest::TemporaryPlatformRoot root;
};

TEST_F(MachineOrigins, AllowAndDenyAddedEntries) {
    std::vector<std::string> allowed, denied;
    // A hive with no keys is success with both lists empty.
    ASSERT_EQ(ERROR_SUCCESS, npq::ReadMachineOrigins(&allowed, &denied));  // no keys yet
    EXPECT_TRUE(allowed.empty() && denied.empty());

    // The host is lowercased on parsing, and that lowercase form is what is stored and read back.
    const auto branch = *npq::ParseOriginEntry("https://*.Bank.Example:8443");
    const auto main = *npq::ParseOriginEntry("https://bank.example");
    ASSERT_EQ(ERROR_SUCCESS, npq::AllowMachineOrigin(branch));
    ASSERT_EQ(ERROR_SUCCESS, npq::AllowMachineOrigin(main));
    ASSERT_EQ(ERROR_SUCCESS, npq::AllowMachineOrigin(main));  // twice is once
    ASSERT_EQ(ERROR_SUCCESS, npq::ReadMachineOrigins(&allowed, &denied));
    // Entries come back in the order they were allowed, and the repeated allow added no second
    // copy.
    EXPECT_EQ((std::vector<std::string>{"https://*.bank.example:8443", "https://bank.example"}), allowed);

    npq::OriginAllowList list;
    ASSERT_EQ(ERROR_SUCCESS, npq::LoadOriginAllowList(&list));
    EXPECT_TRUE(list.Allows(OriginOf("https://www.bank.example:8443/")));
    EXPECT_TRUE(list.Allows(OriginOf("https://bank.example/")));

    EXPECT_EQ(ERROR_SUCCESS, npq::DenyMachineOrigin(main));
    // The key is already gone, so a second denial reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND), npq::DenyMachineOrigin(main));
    allowed.clear();
    ASSERT_EQ(ERROR_SUCCESS, npq::ReadMachineOrigins(&allowed, &denied));
    EXPECT_EQ((std::vector<std::string>{"https://*.bank.example:8443"}), allowed);
    // Denying an entry the deployment does not list removes the machine key instead of recording a
    // denial.
    EXPECT_TRUE(denied.empty());  // not the deployment's: nothing to deny
    npq::OriginAllowList after;
    ASSERT_EQ(ERROR_SUCCESS, npq::LoadOriginAllowList(&after));
    EXPECT_FALSE(after.Allows(OriginOf("https://bank.example/")));
}

// The deployment's entries can be taken away on one machine and given back.
TEST_F(MachineOrigins, DenyAndAllowADeploymentEntry) {
    npq::OriginAllowList deployment;
    deployment.AddText(npq::DeploymentOriginsText());
    if (deployment.Entries().empty()) GTEST_SKIP() << "this build's deployment lists no origin";
    const npq::OriginEntry listed = deployment.Entries().front();
    // Only a deployment entry exercises the denial path.
    ASSERT_TRUE(npq::InDeploymentOrigins(listed));
    const std::size_t count = deployment.Entries().size();

    ASSERT_EQ(ERROR_SUCCESS, npq::DenyMachineOrigin(listed));
    npq::OriginAllowList denied;
    ASSERT_EQ(ERROR_SUCCESS, npq::LoadOriginAllowList(&denied));
    // A recorded denial removes exactly that one deployment entry from the loaded list.
    EXPECT_EQ(count - 1, denied.Entries().size());
    for (const npq::OriginEntry& entry : denied.Entries()) EXPECT_NE(listed.ToString(), entry.ToString());

    ASSERT_EQ(ERROR_SUCCESS, npq::AllowMachineOrigin(listed));
    std::vector<std::string> allowedNames, deniedNames;
    ASSERT_EQ(ERROR_SUCCESS, npq::ReadMachineOrigins(&allowedNames, &deniedNames));
    // Allowing the entry again clears its denial.
    EXPECT_TRUE(deniedNames.empty());
    npq::OriginAllowList back;
    ASSERT_EQ(ERROR_SUCCESS, npq::LoadOriginAllowList(&back));
    // The two sources are not merged, so the same entry appears twice.
    EXPECT_EQ(count + 1, back.Entries().size());  // the deployment's and the machine's copy
}

// A program running as the user can write the user's hive, which is never read for this.
TEST_F(MachineOrigins, UserHiveIsNotConsulted) {
    // The same kind of key as a machine entry, but written under HKEY_CURRENT_USER.
    const std::u16string path = std::u16string(npq::kAllowedOriginsKey) + u"\\https://evil.example";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                             &key, nullptr));
    RegCloseKey(key);
    npq::OriginAllowList list;
    ASSERT_EQ(ERROR_SUCCESS, npq::LoadOriginAllowList(&list));
    EXPECT_FALSE(list.Allows(OriginOf("https://evil.example/")));
}

// A hand-written machine entry that is not an origin is skipped and reported.
TEST_F(MachineOrigins, MalformedMachineEntryIsSkipped) {
    // The key name carries a path, so it is not an origin.
    const std::u16string path = std::u16string(npq::kAllowedOriginsKey) + u"\\https://bank.example/login";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                             &key, nullptr));
    RegCloseKey(key);
    npq::OriginAllowList list;
    std::vector<std::string> rejected;
    ASSERT_EQ(ERROR_SUCCESS, npq::LoadOriginAllowList(&list, &rejected));
    ASSERT_FALSE(rejected.empty());
    EXPECT_EQ("https://bank.example/login", rejected.back());
    // The rejected entry must not be cut down to the bare origin either.
    EXPECT_FALSE(list.Allows(OriginOf("https://bank.example/")));
}

// Denials live in the hive: a hive that is there but cannot be read must not give the deployment's
// entries back, so it refuses every page; one not written yet is no machine entries at all.
TEST_F(MachineOrigins, HiveThatCannotBeReadRefusesEveryPage) {
    npq::OriginAllowList deployment;
    deployment.AddText(npq::DeploymentOriginsText());
    npq::OriginAllowList fresh;  // no hive file yet
    // With no hive file yet, loading succeeds and gives exactly the deployment's entries.
    ASSERT_EQ(ERROR_SUCCESS, npq::LoadOriginAllowList(&fresh));
    EXPECT_EQ(deployment.Entries().size(), fresh.Entries().size());

    const std::string hive = pal::MachineHivePath();
    const struct {
        const char* what;
        std::function<bool()> spoil;  // false: the case cannot be made here
        LONG status;
    } kCases[] = {
        {"damaged file",
         [&hive] {
             // Overwriting the hive with 4096 identical bytes makes it unreadable, which is
             // reported as ERROR_BADDB.
             std::ofstream(hive, std::ios::trunc | std::ios::binary) << std::string(4096, '\x5a');
             return true;
         },
         static_cast<LONG>(ERROR_BADDB)},
        {"file without read permission",
         [&hive] { return geteuid() != 0 && chmod(hive.c_str(), 0) == 0; },  // root reads it anyway
         static_cast<LONG>(ERROR_ACCESS_DENIED)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ::unlink(hive.c_str());
        ASSERT_EQ(ERROR_SUCCESS, npq::AllowMachineOrigin(*npq::ParseOriginEntry("https://bank.example")));
        if (npq::InDeploymentOrigins(*npq::ParseOriginEntry("file://"))) {
            ASSERT_EQ(ERROR_SUCCESS, npq::DenyMachineOrigin(*npq::ParseOriginEntry("file://")));
        }
        if (!c.spoil()) continue;
        npq::OriginAllowList list;
        std::vector<std::string> rejected;
        EXPECT_EQ(c.status, npq::LoadOriginAllowList(&list, &rejected));
        EXPECT_TRUE(list.Entries().empty());
        EXPECT_FALSE(list.Allows(OriginOf("file:///x.html")));
        EXPECT_FALSE(list.Allows(OriginOf("https://bank.example/")));
        // Read and write permission is given back so the next case can remove and rewrite the
        // hive.
        chmod(hive.c_str(), 0600);
    }
}

}  // namespace
