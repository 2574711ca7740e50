// npq-np-install MODULE SECONDS REPORT: the installer's call of NP_Install. The installer extracts
// this program beside the staged module, in a folder below Program Files that only administrators
// can write, and runs it there, so that a module that crashes or hangs in NP_Install cannot take
// the installer with it.
//
// It loads MODULE (the staged copy) with its imports taken from the system folder only, calls
// NP_Install on a thread with COM initialised, waits for it at most SECONDS, then checks the
// certificate stores against what the module carries. One line in the file REPORT (and on standard
// output) says what failed; the exit code is 0, the system's error code when the module or its
// export could not be loaded, the COM status, the exception code of a crash, WAIT_TIMEOUT (258)
// when the call did not return in time, or ERROR_INSTALL_FAILURE (1603) when the stores are not as
// NP_Install leaves them.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "packaging/windows/store_check.h"

namespace {

constexpr WORD kNpInstallOrdinal = 5;

struct Call {
    const wchar_t* module = nullptr;
    DWORD status = 0;
    std::string problem;
};

const wchar_t* g_reportPath = nullptr;

// What failed, written before the process ends, also from the crash filter and the timeout.
void Report(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (!g_reportPath) return;
    HANDLE file = CreateFileW(g_reportPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// Ends the process at once: ExitProcess would wait for the loader lock, which a module that hangs
// in its DllMain holds.
[[noreturn]] void End(DWORD code) {
    TerminateProcess(GetCurrentProcess(), code);
    for (;;) Sleep(INFINITE);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    Report("NP_Install crashed (exception " + Hex(code) + ")");
    End(code);
}

DWORD WINAPI RunNpInstall(void* parameter) {
    Call& call = *static_cast<Call*>(parameter);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) {
        call.status = static_cast<DWORD>(com);
        call.problem = "COM could not be initialised (" + Hex(call.status) + ")";
        return 0;
    }
    // The module's imports from the system folder only: a DLL planted beside it with a system
    // DLL's name is never loaded.
    HMODULE module = LoadLibraryExW(call.module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        call.status = GetLastError();
        call.problem = "the module could not be loaded (error " + std::to_string(call.status) + ")";
    } else if (auto install = GetProcAddress(module, MAKEINTRESOURCEA(kNpInstallOrdinal)); !install) {
        call.status = GetLastError();
        call.problem = "the module has no NP_Install (error " + std::to_string(call.status) + ")";
    } else {
        const npq_store_check::Expected expected = npq_store_check::ReadExpected(module);
        reinterpret_cast<void (*)()>(install)();
        const std::string missing = npq_store_check::Check(expected);
        if (!missing.empty()) {
            call.status = ERROR_INSTALL_FAILURE;
            call.problem = "NP_Install returned, but " + missing;
        }
    }
    if (module) FreeLibrary(module);
    CoUninitialize();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Whatever this process loads later comes from the system folder.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // No system dialog for a crash or a missing file: the installer reports them.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(OnCrash);
    if (argc != 4) {
        Report("usage: npq-np-install MODULE SECONDS REPORT");
        return ERROR_BAD_ARGUMENTS;
    }
    g_reportPath = argv[3];
    Call call;
    call.module = argv[1];
    const DWORD limitMs = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * 1000;
    HANDLE thread = CreateThread(nullptr, 0, RunNpInstall, &call, 0, nullptr);
    if (!thread) {
        const DWORD error = GetLastError();
        Report("no thread for NP_Install (error " + std::to_string(error) + ")");
        return static_cast<int>(error);
    }
    if (WaitForSingleObject(thread, limitMs) != WAIT_OBJECT_0) {
        Report("NP_Install did not return within " + std::to_string(limitMs / 1000) + " s");
        End(WAIT_TIMEOUT);
    }
    CloseHandle(thread);
    if (call.status != 0) Report(call.problem);
    return static_cast<int>(call.status);
}
