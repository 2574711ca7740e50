// Modules around which the installer must fail: NP_Install crashes (NPQ_FAILING_CRASH) or never
// returns (NPQ_FAILING_HANG), the module refuses to load (NPQ_FAILING_REFUSE_LOAD), or it has no
// NP_Install at all (none of them).
#include <windows.h>

#if defined(NPQ_FAILING_CRASH)
extern "C" __declspec(dllexport) void NP_Install() {
    RaiseException(0xE0071001, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}
#elif defined(NPQ_FAILING_HANG)
extern "C" __declspec(dllexport) void NP_Install() { Sleep(INFINITE); }
#else
extern "C" __declspec(dllexport) void NP_Shutdown() {}
#endif

#ifdef NPQ_FAILING_REFUSE_LOAD
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_PROCESS_ATTACH; }
#endif
