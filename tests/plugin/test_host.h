// A small browser stand-in for the plug-in tests: the seven browser services with real reference
// counting, interned identifiers, tracked allocations and allocation failure on demand.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "pal/npapi.h"

class TestHost {
public:
    TestHost();
    ~TestHost();

    // The browser's function table, as a host hands it to NP_Initialize.
    NPNetscapeFuncs& Funcs() { return m_funcs; }

    NPIdentifier Id(const std::string& name);
    std::string Name(NPIdentifier id) const;
    // How often the plug-in asked for the text of an identifier.
    int UTF8FromIdentifierCalls() const { return m_utf8Calls; }

    // Allocation control: the next `afterCount` allocations succeed, then every one fails.
    void FailAllocationsAfter(int afterCount) { m_allocationsLeft = afterCount; }
    void AllowAllocations() { m_allocationsLeft = -1; }
    std::size_t OutstandingAllocations() const { return m_allocations.size(); }
    // Frees a result string the way the browser does after reading it.
    void ReleaseVariant(NPVariant& v);

    std::size_t LiveObjects() const { return m_objects.size(); }

    // The browser window NPN_GetValue(NPNVnetscapeWindow) reports (0: the host refuses), and the
    // thread's active window as it was at the last allocation (allocations happen inside calls).
    void SetBrowserWindow(unsigned long window) { m_browserWindow = window; }
    unsigned long ActiveWindowAtLastAllocation() const { return m_activeAtAllocation; }

    static TestHost* Current();

private:
    static void* MemAlloc(std::uint32_t size);
    static NPError GetValue(NPP npp, NPNVariable variable, void* value);
    static void MemFree(void* p);
    static NPIdentifier GetStringIdentifier(const NPUTF8* name);
    static NPUTF8* UTF8FromIdentifier(NPIdentifier id);
    static NPObject* CreateObject(NPP npp, NPClass* aClass);
    static NPObject* RetainObject(NPObject* obj);
    static void ReleaseObject(NPObject* obj);

    NPNetscapeFuncs m_funcs{};
    std::map<std::string, std::unique_ptr<std::string>> m_identifiers;
    std::set<void*> m_allocations;
    std::set<NPObject*> m_objects;
    int m_allocationsLeft = -1;
    int m_utf8Calls = 0;
    unsigned long m_browserWindow = 0;
    unsigned long m_activeAtAllocation = 0;
};

// Script values for calls.
NPVariant StringArg(const std::string& s);
NPVariant BoolArg(bool b);
NPVariant IntArg(std::int32_t i);
NPVariant DoubleArg(double d);
NPVariant NullArg();
std::string ResultString(const NPVariant& v);
