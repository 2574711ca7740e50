// A small browser stand-in for the plug-in tests: the seven browser services with real reference
// counting, interned identifiers, tracked allocations and allocation failure on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

    // The page as the host describes it: its answer for NPNVdocumentOrigin (nullopt: the host
    // does not know the variable), whether it hands out the page's window object, and the href of
    // the window's location (nullopt: none to read). By default the host answers
    // "https://bank.example" and has a window object without an href.
    void SetDocumentOrigin(std::optional<std::string> origin) { m_documentOrigin = std::move(origin); }
    void SetWindowObject(bool present) { m_window = present; }
    void SetLocationHref(std::optional<std::string> href) { m_locationHref = std::move(href); }
    // Page script that runs when the plug-in reads the location's href (a getter the page defined).
    void OnHrefRead(std::function<void()> script) { m_onHrefRead = std::move(script); }
    bool HasLocationHref() const { return m_locationHref.has_value(); }
    std::string LocationHref() {
        if (m_onHrefRead) m_onHrefRead();
        return m_locationHref.value_or("");
    }
    // The hrefs of the pages that frame the page, parent first, as the engine's evaluation of the
    // plug-in's script gives them (nullopt: the evaluation fails, as for a frame of another
    // origin). By default the page is the top window's.
    void SetFramingHrefs(std::optional<std::vector<std::string>> hrefs) { m_framingHrefs = std::move(hrefs); }
    // How often the plug-in asked for the page's origin.
    int PageQueries() const { return m_pageQueries; }

    // The browser window NPN_GetValue(NPNVnetscapeWindow) reports (0: the host refuses), and the
    // thread's active window as it was at the last allocation (allocations happen inside calls).
    void SetBrowserWindow(unsigned long window) { m_browserWindow = window; }
    unsigned long ActiveWindowAtLastAllocation() const { return m_activeAtAllocation; }

    static TestHost* Current();

private:
    static void* MemAlloc(std::uint32_t size);
    static void MemFree(void* p);
    static NPIdentifier GetStringIdentifier(const NPUTF8* name);
    static NPUTF8* UTF8FromIdentifier(NPIdentifier id);
    static NPObject* CreateObject(NPP npp, NPClass* aClass);
    static NPObject* RetainObject(NPObject* obj);
    static void ReleaseObject(NPObject* obj);
    static NPError GetValue(NPP npp, NPNVariable variable, void* value);
    static bool GetProperty(NPP npp, NPObject* obj, NPIdentifier name, NPVariant* result);
    static bool Evaluate(NPP npp, NPObject* obj, NPString* script, NPVariant* result);
    static void ReleaseVariantValue(NPVariant* v);

    NPNetscapeFuncs m_funcs{};
    std::map<std::string, std::unique_ptr<std::string>> m_identifiers;
    std::set<void*> m_allocations;
    std::set<NPObject*> m_objects;
    int m_allocationsLeft = -1;
    int m_utf8Calls = 0;
    std::optional<std::string> m_documentOrigin = std::string("https://bank.example");
    bool m_window = true;
    std::optional<std::string> m_locationHref;
    std::optional<std::vector<std::string>> m_framingHrefs = std::vector<std::string>();
    int m_pageQueries = 0;
    std::function<void()> m_onHrefRead;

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
