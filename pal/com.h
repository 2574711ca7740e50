// COM as far as the certificate-chain import needs it: per-thread initialisation, reference
// counted interfaces and creation of the one in-process class this layer provides (the XML DOM
// document, see pal/xml_dom.h).
#pragma once

#ifdef _WIN32
#include <objbase.h>

#include "pal/types.h"
#else
#include "pal/types.h"

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);

// {00000000-0000-0000-C000-000000000046}
constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The base of every interface. Objects delete themselves on their last Release.
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// S_OK for the thread's first initialisation, S_FALSE for a nested one; reserved must be null.
HRESULT CoInitialize(LPVOID reserved);
// Ends one initialisation of the thread (a call without one is ignored).
void CoUninitialize();
// Creates an object of the class with the interface asked for. Differences from Windows: the
// only class is the XML DOM document; no registry look-up, no aggregation, no other context
// than CLSCTX_INPROC_SERVER (REGDB_E_CLASSNOTREG). CO_E_NOTINITIALIZED on a thread that has not
// called CoInitialize.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);
#endif  // _WIN32
