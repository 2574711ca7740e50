// One embedded object of the module in the test host, as a fuzz target drives it: the module
// initialised, an instance and its scripting object. On destruction the object and the instance are
// released, and browser memory or objects left behind stop the run.
#pragma once

#include "plugin/plugin.h"
#include "tests/plugin/test_host.h"

namespace fuzz {

class PluginPage {
public:
    explicit PluginPage(TestHost& host) : m_host(host) {
        if (Initialize(&host.Funcs()) != NPERR_NO_ERROR) return;
        m_funcs.size = sizeof(m_funcs);
        GetEntryPoints(&m_funcs);
        m_funcs.newp(nullptr, &m_npp, 1, 0, nullptr, nullptr, nullptr);
        m_funcs.getvalue(&m_npp, NPPVpluginScriptableNPObject, &m_object);
        m_ready = true;
    }
    ~PluginPage() {
        if (!m_ready) return;
        if (m_object) m_host.Funcs().releaseobject(m_object);
        m_funcs.destroy(&m_npp, nullptr);
        if (m_host.OutstandingAllocations() != 0 || m_host.LiveObjects() != 0) __builtin_trap();
    }
    PluginPage(const PluginPage&) = delete;
    PluginPage& operator=(const PluginPage&) = delete;

    // False when the module refused to initialise; nothing else is then set up.
    bool Ready() const { return m_ready; }
    // The scripting object, or null when the instance gave none.
    NPObject* Object() const { return m_object; }

private:
    TestHost& m_host;
    NPPluginFuncs m_funcs{};
    _NPP m_npp{};
    NPObject* m_object = nullptr;
    bool m_ready = false;
};

}  // namespace fuzz
