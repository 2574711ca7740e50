// A module with the real entry-point signatures and nothing behind them: it lets the export file,
// the resource script and the PE check be proved without the whole cross build.
#include <windows.h>

struct NPNetscapeFuncs;
struct NPPluginFuncs;
using NPError = short;

extern "C" {
NPError WINAPI NP_GetEntryPoints(NPPluginFuncs*) { return 0; }
NPError WINAPI NP_Initialize(NPNetscapeFuncs*) { return 0; }
NPError WINAPI NP_Shutdown() { return 0; }
const char* NP_GetMIMEDescription() { return "application/npQuarvex:*:npQuarvex certificate utilities"; }
void NP_Install() {}
}

#ifdef NPQ_STUB_IMPORTS_HELPER
extern "C" __declspec(dllimport) int npq_stub_helper();
extern "C" int npq_stub_uses_helper() { return npq_stub_helper(); }
#endif
