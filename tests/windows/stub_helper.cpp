// A DLL of our own for the stub module to import: what a module built against something other
// than the system looks like to the PE check.
extern "C" __declspec(dllexport) int npq_stub_helper() { return 0; }
