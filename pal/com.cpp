// Per-thread COM initialisation and creation of the classes this layer provides.
#include "pal/com.h"

#include "pal/xml_dom.h"

namespace pal::xml {
HRESULT CreateDocument(REFIID iid, void** object);
}

#include <dlfcn.h>

// COM's per-thread state belongs to the process, as it does on Windows where one system library
// keeps it. The module carries its own copy of this layer, so a program that loads the module
// and calls NP_Install exports this function (--export-dynamic-symbol): every copy then finds the
// program's state through the global symbol scope, and a host that exports nothing leaves each
// copy its own.
extern "C" __attribute__((visibility("default"))) unsigned* npq_ComThreadState() {
    thread_local unsigned initialisations = 0;
    return &initialisations;
}

namespace {

unsigned& ThreadInitialisations() {
    using StateFunction = unsigned* (*)();
    static const auto shared = reinterpret_cast<StateFunction>(dlsym(RTLD_DEFAULT, "npq_ComThreadState"));
    return *(shared ? shared() : npq_ComThreadState());
}

}  // namespace

HRESULT CoInitialize(LPVOID reserved) {
    if (reserved) return E_INVALIDARG;
    return ThreadInitialisations()++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (ThreadInitialisations() > 0) --ThreadInitialisations();
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (ThreadInitialisations() == 0) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!(clsid == CLSID_DOMDocument) || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    return pal::xml::CreateDocument(iid, object);
}
