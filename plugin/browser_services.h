// The browser's services as the module reaches them: a copy of the host function table and one
// wrapper per service the system calls.
#pragma once

#include "pal/npapi.h"

extern NPNetscapeFuncs g_NPNFuncs;

void* NPN_MemAlloc(std::uint32_t size);
void NPN_MemFree(void* memory);
NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name);
NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier);
NPObject* NPN_CreateObject(NPP instance, NPClass* aClass);
NPObject* NPN_RetainObject(NPObject* object);
void NPN_ReleaseObject(NPObject* object);
NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value);
