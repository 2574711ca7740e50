// The plug-in module's face towards the browser: the entry points' inner functions and the
// instance callbacks they hand out. The exported C symbols are in np_exports.cpp.
#pragma once

#include "pal/npapi.h"

NPError GetEntryPoints(NPPluginFuncs* pFuncs);
NPError Initialize(NPNetscapeFuncs* pBrowserFuncs);
NPError Shutdown();
const char* GetMIMEDescription();
const char* NPP_GetMIMEDescription();
// Answers the module-level questions of hosts that ask before any instance exists.
NPError GetModuleValue(NPPVariable variable, void* value);

NPError NPP_New(NPMIMEType pluginType, NPP instance, std::uint16_t mode, std::int16_t argc, char** argn,
                char** argv, NPSavedData* saved);
NPError NPP_Destroy(NPP instance, NPSavedData** save);
NPError NPP_SetWindow(NPP instance, NPWindow* window);
NPError NPP_NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable, std::uint16_t* stype);
NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason);
void NPP_StreamAsFile(NPP instance, NPStream* stream, const char* fname);
std::int32_t NPP_WriteReady(NPP instance, NPStream* stream);
std::int32_t NPP_Write(NPP instance, NPStream* stream, std::int32_t offset, std::int32_t len, void* buffer);
void NPP_Print(NPP instance, NPPrint* platformPrint);
std::int16_t NPP_HandleEvent(NPP instance, void* event);
void NPP_URLNotify(NPP instance, const char* url, NPReason reason, void* notifyData);
NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value);
NPError NPP_SetValue(NPP instance, NPNVariable variable, void* value);
