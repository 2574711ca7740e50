// One CPlugin per embedded object: it keeps the instance and its scripting object.
#pragma once

#include "pal/npapi.h"

class CPlugin {
public:
    explicit CPlugin(NPP pNPInstance);
    ~CPlugin();
    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;

    void shut();
    std::int16_t handleEvent(void* event);
    // The scripting object with one reference added for the caller, or null.
    NPObject* GetScriptableObject();

private:
    NPP m_pNPInstance;
    NPObject* m_pScriptableObject;
};
