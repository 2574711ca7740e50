// The scripting object page script sees: four methods, no properties, and the crypto agent.
#pragma once

#include "agent/CryptoAgent.h"
#include "pal/npapi.h"
#include "plugin/page_origin.h"

class TraceHelper;

// The NPClass entries turn the browser's NPObject pointer into this class and call the virtual
// operation of the same name.
class CScriptablePluginObjectBase : public NPObject {
public:
    explicit CScriptablePluginObjectBase(NPP npp) : m_npp(npp) {}
    virtual ~CScriptablePluginObjectBase() = default;
    CScriptablePluginObjectBase(const CScriptablePluginObjectBase&) = delete;
    CScriptablePluginObjectBase& operator=(const CScriptablePluginObjectBase&) = delete;

    virtual void Invalidate();
    virtual bool HasMethod(NPIdentifier name);
    virtual bool Invoke(NPIdentifier name, const NPVariant* args, std::uint32_t argCount, NPVariant* result);
    virtual bool InvokeDefault(const NPVariant* args, std::uint32_t argCount, NPVariant* result);
    virtual bool HasProperty(NPIdentifier name);
    virtual bool GetProperty(NPIdentifier name, NPVariant* result);
    virtual bool SetProperty(NPIdentifier name, const NPVariant* value);
    virtual bool RemoveProperty(NPIdentifier name);
    virtual bool Enumerate(NPIdentifier** identifiers, std::uint32_t* count);
    virtual bool Construct(const NPVariant* args, std::uint32_t argCount, NPVariant* result);

    static void _Deallocate(NPObject* npobj);
    static void _Invalidate(NPObject* npobj);
    static bool _HasMethod(NPObject* npobj, NPIdentifier name);
    static bool _Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args, std::uint32_t argCount,
                        NPVariant* result);
    static bool _InvokeDefault(NPObject* npobj, const NPVariant* args, std::uint32_t argCount, NPVariant* result);
    static bool _HasProperty(NPObject* npobj, NPIdentifier name);
    static bool _GetProperty(NPObject* npobj, NPIdentifier name, NPVariant* result);
    static bool _SetProperty(NPObject* npobj, NPIdentifier name, const NPVariant* value);
    static bool _RemoveProperty(NPObject* npobj, NPIdentifier name);
    static bool _Enumerate(NPObject* npobj, NPIdentifier** identifiers, std::uint32_t* count);
    static bool _Construct(NPObject* npobj, const NPVariant* args, std::uint32_t argCount, NPVariant* result);

protected:
    NPP m_npp;
};

class CScriptablePluginObject final : public CScriptablePluginObjectBase {
public:
    explicit CScriptablePluginObject(NPP npp);
    ~CScriptablePluginObject() override;

    bool HasMethod(NPIdentifier name) override;
    bool Invoke(NPIdentifier name, const NPVariant* args, std::uint32_t argCount, NPVariant* result) override;
    bool InvokeDefault(const NPVariant* args, std::uint32_t argCount, NPVariant* result) override;
    bool HasProperty(NPIdentifier name) override;
    bool GetProperty(NPIdentifier name, NPVariant* result) override;
    bool SetProperty(NPIdentifier name, const NPVariant* value) override;

    bool npSelectCertificate(const NPVariant* args, std::uint32_t argCount, NPVariant* result);
    bool npGetSignCertInfo(const NPVariant* args, std::uint32_t argCount, NPVariant* result);
    bool npSignMsgPKCS7(const NPVariant* args, std::uint32_t argCount, NPVariant* result);
    bool npGetLastErrorDesc(const NPVariant* args, std::uint32_t argCount, NPVariant* result);

    // Places text (zero-terminated) in browser memory as a string result; false leaves result untouched.
    bool ConvertStringToNPVariant(const char* text, NPVariant* result);

    const CCryptoAgent& Agent() const { return m_objCryptoAgent; }

    // NPP_Destroy of the object's instance: an open picker ends as cancelled and the instance is
    // no longer asked anything. The object itself lives on until the browser's last release.
    void InstanceDestroyed();

private:
    bool PlaceAgentText(const TraceHelper& trace, BSTR text, const WCHAR* step, NPVariant* result);
    void TraceIdentifier(WORD message, NPIdentifier name, std::int32_t extra, bool withExtra);
    bool RefusePageOrigin(bool booleanResult, NPVariant* result);

    CCryptoAgent m_objCryptoAgent;
    COriginGate m_originGate;
};

NPObject* AllocateCScriptableObject(NPP npp, NPClass* aClass);

// The scripting class and the pointer that NP_GetEntryPoints sets to it.
extern NPClass g_ScriptableClass;
extern NPClass* g_pScriptableClass;

// Copies count bytes of a script string into a new zero-terminated narrow string (delete[]).
HRESULT ConverNPStringtoNULLEndString(char** ppszString, const NPUTF8* pchCharacters, std::uint32_t count);
