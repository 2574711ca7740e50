// System DLLs that the module and its installer load at run time come from the system folder,
// never from a folder searched before it where a user could plant a DLL of the same name.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "ui/win/certificate_list.h"

namespace {

std::wstring FileOf(HMODULE module) {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Whether path names a file directly in folder (given with either kind of slash).
bool InFolder(const std::wstring& path, const std::wstring& given) {
    wchar_t full[MAX_PATH];
    if (!GetFullPathNameW(given.c_str(), MAX_PATH, full, nullptr)) return false;
    const std::wstring folder = full;
    return path.size() > folder.size() + 1 &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL &&
           path[folder.size()] == L'\\';
}

// The DLL folder is searched right after the program's own, before the system folder: a planted
// cryptui.dll there is what a plain load by name finds (shown in a process of its own, which the
// planted DLL then stays out of).
TEST(SystemDlls, TheCertificateViewerComesFromTheSystemFolder) {
    ASSERT_TRUE(SetDllDirectoryW(NPQ_PLANTED_DIR));
    wchar_t system[MAX_PATH];
    ASSERT_NE(0u, GetSystemDirectoryW(system, MAX_PATH));

    HMODULE cryptui = SystemCryptUI();
    ASSERT_NE(nullptr, cryptui) << GetLastError();
    EXPECT_TRUE(InFolder(FileOf(cryptui), system)) << Narrow(FileOf(cryptui));
}

// The planted DLL is found by a plain load: without this the test above would prove nothing.
TEST(SystemDlls, APlainLoadFindsThePlantedDll) {
    ASSERT_TRUE(SetDllDirectoryW(NPQ_PLANTED_DIR));
    HMODULE planted = LoadLibraryW(L"cryptui.dll");
    ASSERT_NE(nullptr, planted) << GetLastError();
    EXPECT_TRUE(InFolder(FileOf(planted), NPQ_PLANTED_DIR)) << Narrow(FileOf(planted));
}

}  // namespace
