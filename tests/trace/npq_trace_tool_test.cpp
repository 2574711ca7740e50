// npq-trace as an administrator uses it: real collector process, real module processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/trace/test_session.h"

namespace {

// status is the command's exit code, or -1 when it did not exit normally or could not be started.
struct Result {
    int status;
    std::string output;
};

// Runs command through the shell with stderr folded into stdout and reads until the pipe closes.
Result Shell(const std::string& command) {
    Result result{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

const std::string kTool = NPQ_TRACE_TOOL;
const std::string kChild = NPQ_TRACE_CHILD;

// Value of the first name= in output, up to the next space or newline; with neither, substr stops
// at the end. For "flags=0xf logger=set\n", Field(output, "flags") is "0xf".
std::string Field(const std::string& output, const std::string& name) {
    const auto at = output.find(name + "=");
    if (at == std::string::npos) return {};
    const auto end = output.find_first_of(" \n", at);
    return output.substr(at + name.size() + 1, end - at - name.size() - 1);
}

class NpqTraceToolTest : public ::testing::Test {
protected:
    // Stops whatever session a test left running so the next test can start one; the exit status
    // is ignored as there may be none.
    void TearDown() override { Shell(kTool + " stop"); }
    tracetest::TemporaryPlatformRoot m_root;
    // Initialised after m_root, which it needs, because it is declared after it.
    std::string m_out = m_root.Path() + "/records.bin";
};

TEST_F(NpqTraceToolTest, RecordsOfSeveralProcessesReachOneFile) {
    const Result started = Shell(kTool + " start --flags 0xF --level 5 --out " + m_out);
    ASSERT_EQ(started.status, 0) << started.output;
    // A second start while one is running exits 1.
    EXPECT_EQ(Shell(kTool + " start").status, 1);  // one session at a time
    const Result status = Shell(kTool + " status");
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.output.find("flags    0xF"), std::string::npos) << status.output;

    const Result first = Shell(kChild);
    const Result second = Shell(kChild);
    ASSERT_EQ(first.status, 0);
    // The child prints with %x, hence lower case, where status prints 0xF.
    EXPECT_EQ(Field(first.output, "flags"), "0xf");
    ASSERT_EQ(Shell(kTool + " stop").status, 0);
    EXPECT_EQ(Shell(kTool + " stop").status, 1);

    const Result printed = Shell(kTool + " print " + m_out);
    ASSERT_EQ(printed.status, 0) << printed.output;
    const std::string& text = printed.output;
    // The line number the child printed goes into the expected error record.
    const std::string line = Field(first.output, "line");
    for (const std::string& expected : std::vector<std::string>{
             "Common#10 entry ChildFunction\n",
             "Common#13 error [trace_child.cpp(" + line +
                 "):] ChildFunction - Open [Reason:FAILED(hr)] status 0x80070005\n",
             "Common#14 step ChildFunction - Read status 0x00000000\n",
             "ScriptablePluginObject#18 argument 1 = 2.5\n",
             "FoundationLibrary#999 \"wide\", \"narrow\", -3 (0xfffffffd)\n",
             "Common#11 exit ChildFunction\n",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
    }
    // Six records from each of two processes, each line naming its process and thread.
    std::size_t lines = 0;
    // Six records from each of the two child runs make twelve lines.
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 12u) << text;
    // The text between the first '[' and the ':' after it is taken as the first line's process id.
    const auto firstPid = text.substr(text.find('[') + 1, text.find(':', text.find('[')) - text.find('[') - 1);
    // text ends in a newline, so searching back from size - 2 finds the newline before the last
    // line.
    const auto lastLine = text.substr(text.rfind('\n', text.size() - 2) + 1);
    const auto secondPid = lastLine.substr(lastLine.find('[') + 1, lastLine.find(':', lastLine.find('[')) - lastLine.find('[') - 1);
    EXPECT_NE(firstPid, secondPid) << text;
}

TEST_F(NpqTraceToolTest, RunTracesOneCommandWithTheFlagsGiven) {
    const Result run = Shell(kTool + " run --flags 0x8 -- " + kChild + " 3");
    // run passes the traced command's exit status through. Flag 0x8 lets entry and exit through
    // but not the step record Common#14, and no session is left afterwards.
    EXPECT_EQ(run.status, 3) << run.output;  // the command's own exit status
    EXPECT_NE(run.output.find("Common#10 entry ChildFunction"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Common#11 exit ChildFunction"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Common#14"), std::string::npos) << run.output;
    EXPECT_EQ(Shell(kTool + " status").status, 1);
}

TEST_F(NpqTraceToolTest, BootTimeSettingsEnableTheModuleUnderTheBootTimeLogger) {
    // Writing the machine settings needs root, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "the machine settings need root";
    const Result set = Shell(kTool + " global --start 1 --flags 0xFFFFFFFF --level 4");
    ASSERT_EQ(set.status, 0) << set.output;
    EXPECT_NE(set.output.find("Start 1, Flags 0xFFFFFFFF, Level 4"), std::string::npos) << set.output;
    ASSERT_EQ(Shell(kTool + " start --global --out " + m_out).status, 0);
    // All 32 bits set in the settings reach the child without bit 31.
    EXPECT_EQ(Field(Shell(kChild).output, "flags"), "0x7fffffff");

    ASSERT_EQ(Shell(kTool + " global --off").status, 0);
    // With the settings off the child gets no flags even though the session still runs, yet the
    // step record from the first child is still in the file.
    EXPECT_EQ(Field(Shell(kChild).output, "flags"), "0x0");
    ASSERT_EQ(Shell(kTool + " stop").status, 0);
    EXPECT_NE(Shell(kTool + " print " + m_out).output.find("Common#14 step ChildFunction - Read"), std::string::npos);
}

TEST_F(NpqTraceToolTest, BadUsageAndBadFilesAreRefused) {
    // Usage errors exit 2; a missing file or one that is not a record file exits 1.
    EXPECT_EQ(Shell(kTool).status, 2);
    EXPECT_EQ(Shell(kTool + " start --flags nonsense").status, 2);
    EXPECT_EQ(Shell(kTool + " global --off --start 1").status, 2);
    EXPECT_EQ(Shell(kTool + " print " + m_root.Path() + "/missing.bin").status, 1);
    EXPECT_EQ(Shell(kTool + " print /etc/hostname").status, 1);
}

}  // namespace
