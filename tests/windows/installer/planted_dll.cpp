// A DLL planted under a system DLL's name (cryptui.dll) in a folder searched before the system
// folder: whatever loads it by bare name gets this one instead of the system's.
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI CryptUIDlgViewCertificateW(const void*, BOOL*) { return FALSE; }
