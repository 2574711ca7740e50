// Per-thread COM initialisation and creation of the classes this layer provides.
#include "pal/com.h"

#include "pal/xml_dom.h"

namespace pal::xml {
HRESULT CreateDocument(REFIID iid, void** object);
}

namespace {
thread_local unsigned t_comInitialisations = 0;
}

HRESULT CoInitialize(LPVOID reserved) {
    if (reserved) return E_INVALIDARG;
    return t_comInitialisations++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_comInitialisations > 0) --t_comInitialisations;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (t_comInitialisations == 0) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!(clsid == CLSID_DOMDocument) || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    return pal::xml::CreateDocument(iid, object);
}
