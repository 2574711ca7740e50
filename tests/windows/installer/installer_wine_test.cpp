// The installer as an administrator runs it, under Wine: a silent install, what it registers for
// browsers and for Add/Remove Programs, NP_Install's effect on the certificate stores, and a silent
// uninstall through the command it registered; and installers around modules whose NP_Install
// fails. Each test runs in a fresh prefix.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/windows/chain_state.h"

namespace {

using namespace chain_state;

constexpr wchar_t kInstallDir[] = L"C:\\Program Files\\npQuarvex";
constexpr wchar_t kModule[] = L"C:\\Program Files\\npQuarvex\\npQuarvex.Tolmera.x86.dll";
constexpr wchar_t kUninstaller[] = L"C:\\Program Files\\npQuarvex\\uninstall.exe";
constexpr wchar_t kPluginKey[] = L"SOFTWARE\\MozillaPlugins\\@npquarvex.org/npQuarvex";
constexpr wchar_t kMimeTypeKey[] = L"SOFTWARE\\MozillaPlugins\\@npquarvex.org/npQuarvex\\MimeTypes\\application/npQuarvex.Tolmera.x86";
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\npQuarvex";
constexpr DWORD kWaitMs = 90'000;

std::string Narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h) CloseHandle(h);
    }
};

// Runs a command line and waits until it and every process it started have ended, since an NSIS
// uninstaller runs a copy of itself and returns at once. Returns the first process's exit code,
// or ~0 when it could not be run or did not end in time.
DWORD RunToTheEnd(std::wstring commandLine) {
    Handle job{CreateJobObjectW(nullptr, nullptr)};
    if (!job.h) return ~0u;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return ~0u;
    }
    Handle processHandle{process.hProcess}, thread{process.hThread};
    EXPECT_TRUE(AssignProcessToJobObject(job.h, process.hProcess)) << GetLastError();
    ResumeThread(process.hThread);
    for (DWORD waited = 0;; waited += 50) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!QueryInformationJobObject(job.h, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) {
            ADD_FAILURE() << "QueryInformationJobObject failed: " << GetLastError();
            return ~0u;
        }
        if (info.ActiveProcesses == 0) break;
        if (waited >= kWaitMs) {
            ADD_FAILURE() << info.ActiveProcesses << " processes still running after " << kWaitMs
                          << " ms: " << Narrow(commandLine);
            TerminateJobObject(job.h, 1);
            return ~0u;
        }
        Sleep(50);
    }
    DWORD code = ~0u;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
}

DWORD RunSilently(const std::wstring& installer) { return RunToTheEnd(L"\"" + installer + L"\" /S"); }

bool KeyExists(LPCWSTR path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A REG_SZ value; "<missing>" when the key or value is not there or has another type.
std::wstring Text(LPCWSTR path, LPCWSTR name) {
    wchar_t buffer[512];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buffer;
}

bool Exists(LPCWSTR path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }


// Nothing of an installation left: the module, the uninstaller, their folder and both keys.
void ExpectNothingInstalled() {
    EXPECT_FALSE(Exists(kModule));
    EXPECT_FALSE(Exists(kUninstaller));
    EXPECT_FALSE(Exists(kInstallDir));
    EXPECT_FALSE(KeyExists(kPluginKey));
    EXPECT_FALSE(KeyExists(kUninstallKey));
}

// Same names as a retired CA with another serial: no retired row matches it, so it stands in for a
// certificate of the user's own.
constexpr char kUsersCertificate[] = "sm2-ca-a1-decoy";
constexpr char kRetiredRoot[] = "rsa-root-a";

// Wine starts its desktop process (explorer.exe) for the first program that asks for the desktop
// window; asked here, it is not one of the processes an installer is waited for by. On Windows the
// desktop is there already.
void PrepareMachine() {
    CreateStoreKeys();
    ASSERT_NE(nullptr, GetDesktopWindow());
}

class WineInstaller : public ::testing::Test {
protected:
    void SetUp() override { PrepareMachine(); }
};

TEST_F(WineInstaller, InstallsRegistersUpdatesTheStoresAndUninstallsCleanly) {
    PlantInStore(Retired(kUsersCertificate), kUser, L"MY");
    PlantTrustedRoot(Retired(kRetiredRoot));
    ASSERT_FALSE(TrustedRootBlob(Thumbprint(Retired(kRetiredRoot))).empty());
    const auto machineBefore = Store(kMachine);

    ASSERT_EQ(0u, RunSilently(NPQ_INSTALLER));

    {
        SCOPED_TRACE("the module and its registration");
        EXPECT_EQ(ReadFile(NPQ_INSTALLED_MODULE), ReadFile(Narrow(kModule)));
        const std::pair<LPCWSTR, std::wstring> plugin[] = {
            {L"Path", kModule},
            {L"Description", L"npQuarvex certificate utilities plug-in"},
            {L"ProductName", L"npQuarvex.Tolmera.x86"},
            {L"Vendor", L"npQuarvex team"},
            {L"Version", L"3.4.0.1"},
        };
        for (const auto& [name, value] : plugin) EXPECT_EQ(value, Text(kPluginKey, name)) << Narrow(name);
        EXPECT_TRUE(KeyExists(kMimeTypeKey));
        EXPECT_TRUE(Exists(kUninstaller));
        EXPECT_EQ(L"\"" + std::wstring(kUninstaller) + L"\"", Text(kUninstallKey, L"UninstallString"));
        EXPECT_EQ(L"npQuarvex.Tolmera.x86", Text(kUninstallKey, L"DisplayName"));
        EXPECT_EQ(L"3.4.0.1", Text(kUninstallKey, L"DisplayVersion"));
    }
    {
        SCOPED_TRACE("NP_Install: retired certificates removed, the documents' chains imported");
        EXPECT_TRUE(TrustedRootBlob(Thumbprint(Retired(kRetiredRoot))).empty());
        ExpectDocumentsImported(machineBefore);
    }
    const auto roots = DocumentRoots();
    const auto machineInstalled = Store(kMachine), userInstalled = Store(kUser, L"MY");
    EXPECT_EQ(1u, userInstalled.count(Thumbprint(Retired(kUsersCertificate))));

    // What Add/Remove Programs runs for a silent removal.
    const std::wstring quiet = Text(kUninstallKey, L"QuietUninstallString");
    EXPECT_EQ(L"\"" + std::wstring(kUninstaller) + L"\" /S", quiet);
    ASSERT_EQ(0u, RunToTheEnd(quiet));
    {
        SCOPED_TRACE("after the uninstall");
        ExpectNothingInstalled();
        for (const auto& [entry, blob] : roots) EXPECT_EQ(blob, TrustedRootBlob(entry)) << entry;
        EXPECT_EQ(machineInstalled, Store(kMachine));
        EXPECT_EQ(userInstalled, Store(kUser, L"MY"));
    }
}

// An installer whose module's NP_Install cannot run reports it with exit code 2 and leaves
// nothing installed.
struct FailingCase {
    const char* name;
    const wchar_t* installer;
};
void PrintTo(const FailingCase& failing, std::ostream* out) { *out << failing.name; }

class WineFailingInstaller : public ::testing::TestWithParam<FailingCase> {
protected:
    void SetUp() override { PrepareMachine(); }
};

TEST_P(WineFailingInstaller, ReportsTheFailureAndLeavesNothingInstalled) {
    EXPECT_EQ(2u, RunSilently(GetParam().installer));
    ExpectNothingInstalled();
}

INSTANTIATE_TEST_SUITE_P(Modules, WineFailingInstaller,
                         ::testing::Values(FailingCase{"np_install_crashes", NPQ_FAILING_INSTALLER_CRASH},
                                           FailingCase{"module_refuses_to_load", NPQ_FAILING_INSTALLER_REFUSE_LOAD},
                                           FailingCase{"no_np_install", NPQ_FAILING_INSTALLER_NO_INSTALL}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
