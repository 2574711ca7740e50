// The installer as an administrator runs it, under Wine: a silent install, what it registers for
// browsers and for Add/Remove Programs, NP_Install's effect on the certificate stores, and a silent
// uninstall through the command it registered; and installers around modules whose NP_Install
// fails. Each test runs in a fresh prefix.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
    Handle() = default;
    explicit Handle(HANDLE value) : h(value) {}
    Handle(Handle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
    Handle& operator=(Handle&&) = delete;
    ~Handle() {
        if (h) CloseHandle(h);
    }
};

// Runs a command line and waits until it and every process it started have ended, since an NSIS
// uninstaller runs a copy of itself and returns at once. Returns the first process's exit code,
// or ~0 when it could not be run or did not end in time. started receives the image of every
// process started meanwhile, as the job reports each new one.
DWORD RunToTheEnd(std::wstring commandLine, std::vector<std::wstring>* started = nullptr) {
    Handle job{CreateJobObjectW(nullptr, nullptr)};
    Handle port{CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)};
    if (!job.h || !port.h) return ~0u;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job.h, port.h};
    EXPECT_TRUE(SetInformationJobObject(job.h, JobObjectAssociateCompletionPortInformation, &association,
                                        sizeof association))
        << GetLastError();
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
    // Each new process is opened at once and asked its image at the end: the handle keeps it
    // answerable after it has ended.
    std::vector<Handle> children;
    for (DWORD waited = 0;; waited += 20) {
        DWORD message = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* detail = nullptr;
        while (GetQueuedCompletionStatus(port.h, &message, &key, &detail, 20)) {
            const DWORD id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
            if (message != JOB_OBJECT_MSG_NEW_PROCESS || !started || id == process.dwProcessId) continue;
            children.emplace_back(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
            EXPECT_NE(nullptr, children.back().h) << "process " << id << ": " << GetLastError();
        }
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
    }
    for (const Handle& child : children) {
        wchar_t image[MAX_PATH] = L"";
        DWORD size = MAX_PATH;
        EXPECT_TRUE(child.h && QueryFullProcessImageNameW(child.h, 0, image, &size)) << GetLastError();
        started->push_back(image);
    }
    DWORD code = ~0u;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
}

DWORD RunSilently(const std::wstring& installer, const std::wstring& options = L"") {
    return RunToTheEnd(L"\"" + installer + L"\" /S" + options);
}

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

// Everything of an installation, to compare before and after an installer that must change
// nothing: the folder's files with their contents and the values of the three keys.
struct Installation {
    std::map<std::wstring, std::string> files;
    std::map<std::wstring, std::string> values;  // "key\name" -> type and data
    bool operator==(const Installation&) const = default;
};
void PrintTo(const Installation& installation, std::ostream* out) {
    for (const auto& [name, content] : installation.files) *out << Narrow(name) << " (" << content.size() << " bytes) ";
    for (const auto& [name, value] : installation.values) *out << Narrow(name) << " ";
}

Installation Snapshot() {
    Installation installation;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((std::wstring(kInstallDir) + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            installation.files[found.cFileName] = ReadFile(Narrow(std::wstring(kInstallDir) + L"\\" + found.cFileName));
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    for (LPCWSTR path : {kPluginKey, kMimeTypeKey, kUninstallKey}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            BYTE data[2048];
            DWORD nameSize = 256, dataSize = sizeof data, type = 0;
            if (RegEnumValueW(key, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
            installation.values[std::wstring(path) + L"\\" + name] =
                std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), dataSize);
        }
        RegCloseKey(key);
    }
    return installation;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// The installer copied where a user keeps downloads, and run from there: everything it starts is
// a system program or stands below Program Files, which only administrators can write; never the
// installer's own file, which the user could have replaced meanwhile, nor anything in the user's
// temporary folder. The staged files are gone afterwards.
TEST_F(WineInstaller, StartsNothingFromWhereAUserCanWrite) {
    wchar_t profile[MAX_PATH], programFiles[MAX_PATH];
    ASSERT_NE(0u, GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH));
    ASSERT_NE(0u, GetEnvironmentVariableW(L"ProgramFiles", programFiles, MAX_PATH));
    const std::wstring downloads = std::wstring(profile) + L"\\Downloads";
    CreateDirectoryW(downloads.c_str(), nullptr);
    const std::wstring copy = downloads + L"\\npQuarvex-setup.exe";
    ASSERT_TRUE(CopyFileW(NPQ_INSTALLER, copy.c_str(), FALSE)) << GetLastError();

    std::vector<std::wstring> started;
    ASSERT_EQ(0u, RunToTheEnd(L"\"" + copy + L"\" /S", &started));
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    bool calledNpInstall = false;
    for (const std::wstring& image : started) {
        EXPECT_TRUE(StartsWith(image, std::wstring(system) + L"\\") ||
                    StartsWith(image, std::wstring(programFiles) + L"\\"))
            << Narrow(image);
        calledNpInstall |= image == std::wstring(kInstallDir) + L"\\staging\\npq-np-install.exe";
    }
    EXPECT_TRUE(calledNpInstall);
    EXPECT_EQ(ReadFile(NPQ_INSTALLED_MODULE), ReadFile(Narrow(kModule)));
    EXPECT_FALSE(Exists((std::wstring(kInstallDir) + L"\\staging").c_str()));
}

// Folders outside Program Files inherit write access for every user: refused, with nothing made.
TEST_F(WineInstaller, RefusesAFolderOutsideProgramFiles) {
    for (const wchar_t* folder : {L"C:\\npQuarvex", L"C:\\Program Files\\..\\npQuarvex", L"C:\\Program Files"}) {
        SCOPED_TRACE(Narrow(folder));
        EXPECT_EQ(3u, RunSilently(NPQ_INSTALLER, std::wstring(L" /D=") + folder));
        EXPECT_FALSE(Exists(L"C:\\npQuarvex"));
        ExpectNothingInstalled();
    }
}

// An upgrade goes where the earlier version is, and an older version does not replace a newer one
// unless asked.
TEST_F(WineInstaller, UpgradesInPlaceAndRefusesADowngradeUnlessAsked) {
    const std::wstring elsewhere = L"C:\\Program Files\\Bank Tools";
    ASSERT_EQ(0u, RunSilently(NPQ_NEWER_INSTALLER, L" /D=" + elsewhere));
    EXPECT_EQ(elsewhere + L"\\npQuarvex.Tolmera.x86.dll", Text(kPluginKey, L"Path"));
    EXPECT_EQ(L"3.4.0.9", Text(kUninstallKey, L"DisplayVersion"));

    EXPECT_EQ(4u, RunSilently(NPQ_INSTALLER));
    EXPECT_EQ(L"3.4.0.9", Text(kUninstallKey, L"DisplayVersion"));
    EXPECT_FALSE(Exists(kInstallDir));

    ASSERT_EQ(0u, RunSilently(NPQ_INSTALLER, L" /ALLOWDOWNGRADE"));
    EXPECT_EQ(L"3.4.0.1", Text(kUninstallKey, L"DisplayVersion"));
    EXPECT_EQ(elsewhere + L"\\npQuarvex.Tolmera.x86.dll", Text(kPluginKey, L"Path"));
    EXPECT_FALSE(Exists(kInstallDir));
}

// A module that a running browser holds open is replaced when Windows next starts; the installer
// says so with exit code 3010 and leaves the loaded file alone meanwhile.
TEST_F(WineInstaller, AModuleInUseIsReplacedAtTheNextRestart) {
    ASSERT_EQ(0u, RunSilently(NPQ_NEWER_INSTALLER));
    const std::string before = ReadFile(Narrow(kModule));
    {
        Handle inUse{CreateFileW(kModule, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
        ASSERT_NE(INVALID_HANDLE_VALUE, inUse.h);
        EXPECT_EQ(3010u, RunSilently(NPQ_INSTALLER, L" /ALLOWDOWNGRADE"));
        EXPECT_EQ(before, ReadFile(Narrow(kModule)));
    }
    wchar_t pending[4096] = L"";
    DWORD size = sizeof pending;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                          L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, pending, &size));
    // Pairs of source and target, each behind "\??\".
    std::vector<std::wstring> names;
    for (const wchar_t* at = pending; *at; at += wcslen(at) + 1) names.push_back(at);
    ASSERT_EQ(2u, names.size());
    EXPECT_TRUE(names[0].ends_with(L"\\npQuarvex.Tolmera.x86.dll.new")) << Narrow(names[0]);
    EXPECT_TRUE(names[1].ends_with(L"\\npQuarvex.Tolmera.x86.dll")) << Narrow(names[1]);
}

// An installer whose module's NP_Install cannot run, crashes, hangs or leaves the stores
// without the chains reports it with exit code 2. It leaves nothing installed on a clean machine,
// and an earlier installation exactly as it was.
struct FailingCase {
    const char* name;
    const wchar_t* installer;
    bool withoutStoreKeys = false;  // the trusted-root key missing, so that the chain import fails
};
void PrintTo(const FailingCase& failing, std::ostream* out) { *out << failing.name; }

class WineFailingInstaller : public ::testing::TestWithParam<FailingCase> {
protected:
    void SetUp() override { PrepareMachine(); }
    DWORD RunFailing() {
        if (GetParam().withoutStoreKeys) {
            EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT"));
        }
        return RunSilently(GetParam().installer);
    }
};

TEST_P(WineFailingInstaller, ReportsTheFailureAndChangesNothing) {
    EXPECT_EQ(2u, RunFailing());
    ExpectNothingInstalled();
}

TEST_P(WineFailingInstaller, LeavesAnEarlierInstallationAsItWas) {
    ASSERT_EQ(0u, RunSilently(NPQ_INSTALLER));
    const Installation before = Snapshot();
    ASSERT_EQ(2u, before.files.size());
    EXPECT_EQ(2u, RunFailing());
    EXPECT_EQ(before, Snapshot());
}

INSTANTIATE_TEST_SUITE_P(Modules, WineFailingInstaller,
                         ::testing::Values(FailingCase{"np_install_crashes", NPQ_FAILING_INSTALLER_CRASH},
                                           FailingCase{"module_refuses_to_load", NPQ_FAILING_INSTALLER_REFUSE_LOAD},
                                           FailingCase{"no_np_install", NPQ_FAILING_INSTALLER_NO_INSTALL},
                                           FailingCase{"np_install_hangs", NPQ_FAILING_INSTALLER_HANG},
                                           FailingCase{"chains_not_imported", NPQ_NEWER_INSTALLER, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// npq-np-install, which the installer runs, on each module: the exit code and the one line that
// the installer shows.
TEST(WineNpInstallCall, SaysWhatFailed) {
    PrepareMachine();
    struct Case {
        const wchar_t* module;
        const char* seconds;
        bool withoutStoreKeys;
        DWORD code;
        std::string report;
    };
    const Case cases[] = {
        {NPQ_INSTALLED_MODULE_W, "300", false, 0, ""},
        {NPQ_FAILING_MODULE_CRASH, "300", false, 0xE0071001, "NP_Install crashed (exception 0xE0071001)"},
        {NPQ_FAILING_MODULE_REFUSE_LOAD, "300", false, ERROR_DLL_INIT_FAILED,
         "the module could not be loaded (error 1114)"},
        {NPQ_FAILING_MODULE_NO_INSTALL, "300", false, ERROR_PROC_NOT_FOUND, "the module has no NP_Install (error 127)"},
        {NPQ_FAILING_MODULE_HANG, "1", false, WAIT_TIMEOUT, "NP_Install did not return within 1 s"},
        {NPQ_INSTALLED_MODULE_W, "300", true, ERROR_INSTALL_FAILURE,
         "NP_Install returned, but the trusted root 851A2193F1502D818F5DD18FA9DE4B2FD3AE6EE5 was not imported"},
    };
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    const std::wstring report = std::wstring(temp) + L"npq-np-install-report.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.module));
        if (c.withoutStoreKeys) {
            ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT"));
        }
        DeleteFileW(report.c_str());
        const std::wstring seconds(c.seconds, c.seconds + strlen(c.seconds));
        EXPECT_EQ(c.code, RunToTheEnd(L"\"" NPQ_NP_INSTALL_CALL L"\" \"" + std::wstring(c.module) + L"\" " + seconds +
                                      L" \"" + report + L"\""));
        EXPECT_EQ(c.report, Exists(report.c_str()) ? ReadFile(Narrow(report)) : std::string());
    }
}
}  // namespace
