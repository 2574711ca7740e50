// The Netscape Plug-in API as far as this module and its hosts use it, declared from the
// published interface (npapi.h, npruntime.h, npfunctions.h), with the Linux (XP_UNIX) layout, or
// the Windows (XP_WIN) one when built for Windows.
#pragma once

#ifdef _WIN32
#include <windows.h>
// The module's entry points that Windows browsers call with the system's convention (stdcall on
// i686); the browser and plug-in tables keep the compiler's default.
#define NP_OSCALL WINAPI
#else
#define NP_OSCALL
#endif

#include <cstddef>
#include <cstdint>

extern "C" {

using NPError = std::int16_t;
using NPBool = unsigned char;
using NPReason = std::int16_t;
using NPMIMEType = char*;
using NPUTF8 = char;
using NPIdentifier = void*;

// Status codes shared by both function tables, with zero for success; they cross the interface as
// plain integers, so the numbers must match the hosts'.
constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
constexpr NPError NPERR_INVALID_PLUGIN_ERROR = 6;
constexpr NPError NPERR_INVALID_PLUGIN_DIR_ERROR = 7;
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;
constexpr NPError NPERR_INVALID_PARAM = 9;

constexpr int NP_VERSION_MAJOR = 0;
constexpr int NP_VERSION_MINOR = 22;
// A class whose structVersion reaches this value also supplies construct, the last member of
// NPClass.
constexpr std::uint32_t NP_CLASS_STRUCT_VERSION_CTOR = 3;

// One plug-in instance: pdata belongs to the plug-in and ndata to the browser, and each side
// leaves the other's pointer alone.
struct _NPP {
    void* pdata;  // plug-in private data
    void* ndata;  // browser private data
};
using NPP = _NPP*;

// Data an instance may hand back when it is destroyed; len counts the bytes at buf.
struct NPSavedData {
    std::int32_t len;
    void* buf;
};

// Unsigned 16-bit edges, so a clip rectangle cannot reach below zero or past 65535.
struct NPRect {
    std::uint16_t top, left, bottom, right;
};

// Drawable follows Window as 2; the int32 base keeps the field four bytes wide in the C layout.
enum NPWindowType : std::int32_t { NPWindowTypeWindow = 1, NPWindowTypeDrawable };

struct NPWindow {
    // A native window or drawable, to be read according to type.
    void* window;
    std::int32_t x, y;
    std::uint32_t width, height;
    NPRect clipRect;
#ifndef _WIN32
    // Exists only on the XP_UNIX layout, so the offset of type differs between builds, and
    // anything that reads NPWindow by offset must follow the same condition.
    void* ws_info;  // XP_UNIX only
#endif
    NPWindowType type;
};

// end is the stream's total length, 0 when unknown; notifyData is the value the plug-in passed
// when it asked for the URL.
struct NPStream {
    void* pdata;
    void* ndata;
    const char* url;
    std::uint32_t end;
    std::uint32_t lastmodified;
    void* notifyData;
    const char* headers;
};

// Ranges form a singly linked list through next, ending with null; a negative offset counts back
// from the end of the stream.
struct NPByteRange {
    std::int32_t offset;
    std::uint32_t length;
    NPByteRange* next;
};

// Left incomplete, so a print record can only be passed along by pointer.
struct NPPrint;
#ifdef _WIN32
// A window message number and its two parameters, the parameters widened to pointer size.
struct NPEvent {
    std::uint16_t event;
    std::uintptr_t wParam;
    std::uintptr_t lParam;
};
#else
using NPEvent = void;  // an XEvent on X11
#endif

// Fixed underlying types: a host may pass any 32-bit value, and reading one outside the
// listed names must stay defined.
enum NPPVariable : std::int32_t {
    // The plug-in-side variables that the host queries or the plug-in sets; the number chooses
    // what the void* argument points to.
    NPPVpluginNameString = 1,
    NPPVpluginDescriptionString = 2,
    NPPVpluginWindowBool = 3,
    NPPVpluginTransparentBool = 4,
    NPPVjavaClass = 5,
    NPPVpluginWindowSize = 6,
    NPPVpluginTimerInterval = 7,
    // The numbering jumps from 7 to 10, so these values cannot be treated as a dense range.
    NPPVpluginScriptableInstance = 10,
    NPPVpluginScriptableIID = 11,
    NPPVjavascriptPushCallerBool = 12,
    NPPVpluginKeepLibraryInMemory = 13,
    NPPVpluginNeedsXEmbed = 14,
    // The answer is an NPObject pointer written through the value argument.
    NPPVpluginScriptableNPObject = 15,
};

enum NPNVariable : std::int32_t {
    // What the plug-in can ask the host; the host writes the answer through the void* argument, in
    // a type that depends on the variable.
    NPNVxDisplay = 1,
    NPNVxtAppContext = 2,
    NPNVnetscapeWindow = 3,
    NPNVjavascriptEnabledBool = 4,
    NPNVasdEnabledBool = 5,
    NPNVisOfflineBool = 6,
    // The numbering jumps from 6 to 13 and later from 17 to 22, so these values are not a dense
    // range either.
    NPNVToolkit = 13,
    NPNVSupportsXEmbedBool = 14,
    NPNVWindowNPObject = 15,
    NPNVPluginElementNPObject = 16,
    NPNVSupportsWindowless = 17,
    NPNVdocumentOrigin = 22,  // char*: the document's serialized origin, from NPN_MemAlloc
};

// ---- npruntime ----
struct NPObject;
// Declared early because NPObject points to NPClass and NPClass's callbacks take NPObject.
struct NPClass;

// UTF8Length counts bytes, and the characters need not end with a zero, so readers must use the
// length instead of scanning.
struct NPString {
    const NPUTF8* UTF8Characters;
    std::uint32_t UTF8Length;
};

enum NPVariantType : std::int32_t {
    NPVariantType_Void = 0,
    NPVariantType_Null = 1,
    NPVariantType_Bool = 2,
    NPVariantType_Int32 = 3,
    NPVariantType_Double = 4,
    NPVariantType_String = 5,
    NPVariantType_Object = 6,
};

// type tells which union member is live; any other member holds no meaningful value.
struct NPVariant {
    NPVariantType type;
    union {
        bool boolValue;
        std::int32_t intValue;
        double doubleValue;
        NPString stringValue;
        NPObject* objectValue;
    } value;
};

using NPAllocateFunctionPtr = NPObject* (*)(NPP npp, NPClass* aClass);
using NPDeallocateFunctionPtr = void (*)(NPObject* npobj);
using NPInvalidateFunctionPtr = void (*)(NPObject* npobj);
using NPHasMethodFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPInvokeFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                     std::uint32_t argCount, NPVariant* result);
using NPInvokeDefaultFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args,
                                            std::uint32_t argCount, NPVariant* result);
using NPHasPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPGetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, NPVariant* result);
using NPSetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* value);
using NPRemovePropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPEnumerationFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier** value, std::uint32_t* count);
using NPConstructFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args,
                                        std::uint32_t argCount, NPVariant* result);

// structVersion tells which members exist: construct is present from NP_CLASS_STRUCT_VERSION_CTOR
// on.
struct NPClass {
    std::uint32_t structVersion;
    NPAllocateFunctionPtr allocate;
    NPDeallocateFunctionPtr deallocate;
    NPInvalidateFunctionPtr invalidate;
    NPHasMethodFunctionPtr hasMethod;
    NPInvokeFunctionPtr invoke;
    NPInvokeDefaultFunctionPtr invokeDefault;
    NPHasPropertyFunctionPtr hasProperty;
    NPGetPropertyFunctionPtr getProperty;
    NPSetPropertyFunctionPtr setProperty;
    NPRemovePropertyFunctionPtr removeProperty;
    NPEnumerationFunctionPtr enumerate;
    NPConstructFunctionPtr construct;
};

// Header at the start of every scriptable object; referenceCount is adjusted by retain and
// release, and deallocate runs when it reaches zero.
struct NPObject {
    NPClass* _class;
    std::uint32_t referenceCount;
};

// ---- browser function table ----
using NPN_GetURLProcPtr = NPError (*)(NPP, const char*, const char*);
using NPN_PostURLProcPtr = NPError (*)(NPP, const char*, const char*, std::uint32_t, const char*, NPBool);
using NPN_RequestReadProcPtr = NPError (*)(NPStream*, NPByteRange*);
using NPN_NewStreamProcPtr = NPError (*)(NPP, NPMIMEType, const char*, NPStream**);
using NPN_WriteProcPtr = std::int32_t (*)(NPP, NPStream*, std::int32_t, void*);
using NPN_DestroyStreamProcPtr = NPError (*)(NPP, NPStream*, NPReason);
using NPN_StatusProcPtr = void (*)(NPP, const char*);
using NPN_UserAgentProcPtr = const char* (*)(NPP);
using NPN_MemAllocProcPtr = void* (*)(std::uint32_t);
using NPN_MemFreeProcPtr = void (*)(void*);
using NPN_MemFlushProcPtr = std::uint32_t (*)(std::uint32_t);
using NPN_ReloadPluginsProcPtr = void (*)(NPBool);
using NPN_GetJavaEnvProcPtr = void* (*)();
using NPN_GetJavaPeerProcPtr = void* (*)(NPP);
using NPN_GetURLNotifyProcPtr = NPError (*)(NPP, const char*, const char*, void*);
using NPN_PostURLNotifyProcPtr = NPError (*)(NPP, const char*, const char*, std::uint32_t, const char*, NPBool, void*);
using NPN_GetValueProcPtr = NPError (*)(NPP, NPNVariable, void*);
using NPN_SetValueProcPtr = NPError (*)(NPP, NPPVariable, void*);
using NPN_InvalidateRectProcPtr = void (*)(NPP, NPRect*);
using NPN_InvalidateRegionProcPtr = void (*)(NPP, void*);
using NPN_ForceRedrawProcPtr = void (*)(NPP);
using NPN_GetStringIdentifierProcPtr = NPIdentifier (*)(const NPUTF8*);
using NPN_GetStringIdentifiersProcPtr = void (*)(const NPUTF8**, std::int32_t, NPIdentifier*);
using NPN_GetIntIdentifierProcPtr = NPIdentifier (*)(std::int32_t);
using NPN_IdentifierIsStringProcPtr = bool (*)(NPIdentifier);
using NPN_UTF8FromIdentifierProcPtr = NPUTF8* (*)(NPIdentifier);
using NPN_IntFromIdentifierProcPtr = std::int32_t (*)(NPIdentifier);
using NPN_CreateObjectProcPtr = NPObject* (*)(NPP, NPClass*);
using NPN_RetainObjectProcPtr = NPObject* (*)(NPObject*);
using NPN_ReleaseObjectProcPtr = void (*)(NPObject*);
using NPN_InvokeProcPtr = bool (*)(NPP, NPObject*, NPIdentifier, const NPVariant*, std::uint32_t, NPVariant*);
using NPN_InvokeDefaultProcPtr = bool (*)(NPP, NPObject*, const NPVariant*, std::uint32_t, NPVariant*);
using NPN_EvaluateProcPtr = bool (*)(NPP, NPObject*, NPString*, NPVariant*);
using NPN_GetPropertyProcPtr = bool (*)(NPP, NPObject*, NPIdentifier, NPVariant*);
using NPN_SetPropertyProcPtr = bool (*)(NPP, NPObject*, NPIdentifier, const NPVariant*);
using NPN_RemovePropertyProcPtr = bool (*)(NPP, NPObject*, NPIdentifier);
using NPN_HasPropertyProcPtr = bool (*)(NPP, NPObject*, NPIdentifier);
using NPN_HasMethodProcPtr = bool (*)(NPP, NPObject*, NPIdentifier);
using NPN_ReleaseVariantValueProcPtr = void (*)(NPVariant*);
using NPN_SetExceptionProcPtr = void (*)(NPObject*, const NPUTF8*);
using NPN_GenericProcPtr = void (*)();

// Browser table given to the plug-in; size is the number of bytes the host filled, so members
// beyond it must not be called.
struct NPNetscapeFuncs {
    std::uint16_t size;
    std::uint16_t version;
    NPN_GetURLProcPtr geturl;
    NPN_PostURLProcPtr posturl;
    NPN_RequestReadProcPtr requestread;
    NPN_NewStreamProcPtr newstream;
    NPN_WriteProcPtr write;
    NPN_DestroyStreamProcPtr destroystream;
    NPN_StatusProcPtr status;
    NPN_UserAgentProcPtr uagent;
    // Memory handed between the two sides goes through memalloc and is returned through memfree,
    // as with NPNVdocumentOrigin.
    NPN_MemAllocProcPtr memalloc;
    NPN_MemFreeProcPtr memfree;
    NPN_MemFlushProcPtr memflush;
    NPN_ReloadPluginsProcPtr reloadplugins;
    NPN_GetJavaEnvProcPtr getJavaEnv;
    NPN_GetJavaPeerProcPtr getJavaPeer;
    NPN_GetURLNotifyProcPtr geturlnotify;
    NPN_PostURLNotifyProcPtr posturlnotify;
    // The enums cross over: the plug-in asks the host with an NPNVariable and tells it about
    // itself with an NPPVariable.
    NPN_GetValueProcPtr getvalue;
    NPN_SetValueProcPtr setvalue;
    NPN_InvalidateRectProcPtr invalidaterect;
    NPN_InvalidateRegionProcPtr invalidateregion;
    NPN_ForceRedrawProcPtr forceredraw;
    NPN_GetStringIdentifierProcPtr getstringidentifier;
    NPN_GetStringIdentifiersProcPtr getstringidentifiers;
    NPN_GetIntIdentifierProcPtr getintidentifier;
    NPN_IdentifierIsStringProcPtr identifierisstring;
    NPN_UTF8FromIdentifierProcPtr utf8fromidentifier;
    NPN_IntFromIdentifierProcPtr intfromidentifier;
    NPN_CreateObjectProcPtr createobject;
    NPN_RetainObjectProcPtr retainobject;
    NPN_ReleaseObjectProcPtr releaseobject;
    NPN_InvokeProcPtr invoke;
    NPN_InvokeDefaultProcPtr invokeDefault;
    NPN_EvaluateProcPtr evaluate;
    NPN_GetPropertyProcPtr getproperty;
    NPN_SetPropertyProcPtr setproperty;
    NPN_RemovePropertyProcPtr removeproperty;
    NPN_HasPropertyProcPtr hasproperty;
    NPN_HasMethodProcPtr hasmethod;
    NPN_ReleaseVariantValueProcPtr releasevariantvalue;
    NPN_SetExceptionProcPtr setexception;
    // From here on the members are typed only as a generic function pointer and must be cast to
    // their real signature before a call.
    NPN_GenericProcPtr pushpopupsenabledstate;
    NPN_GenericProcPtr poppopupsenabledstate;
    NPN_GenericProcPtr enumerate;
    NPN_GenericProcPtr pluginthreadasynccall;
    NPN_GenericProcPtr construct;
    NPN_GenericProcPtr getvalueforurl;
    NPN_GenericProcPtr setvalueforurl;
    NPN_GenericProcPtr getauthenticationinfo;
    NPN_GenericProcPtr scheduletimer;
    NPN_GenericProcPtr unscheduletimer;
    NPN_GenericProcPtr popupcontextmenu;
    NPN_GenericProcPtr convertpoint;
    NPN_GenericProcPtr handleevent;
    NPN_GenericProcPtr unfocusinstance;
    NPN_GenericProcPtr urlredirectresponse;
};

// ---- plug-in function table ----
using NPP_NewProcPtr = NPError (*)(NPMIMEType, NPP, std::uint16_t, std::int16_t, char**, char**, NPSavedData*);
using NPP_DestroyProcPtr = NPError (*)(NPP, NPSavedData**);
using NPP_SetWindowProcPtr = NPError (*)(NPP, NPWindow*);
using NPP_NewStreamProcPtr = NPError (*)(NPP, NPMIMEType, NPStream*, NPBool, std::uint16_t*);
using NPP_DestroyStreamProcPtr = NPError (*)(NPP, NPStream*, NPReason);
using NPP_StreamAsFileProcPtr = void (*)(NPP, NPStream*, const char*);
using NPP_WriteReadyProcPtr = std::int32_t (*)(NPP, NPStream*);
using NPP_WriteProcPtr = std::int32_t (*)(NPP, NPStream*, std::int32_t, std::int32_t, void*);
using NPP_PrintProcPtr = void (*)(NPP, NPPrint*);
using NPP_HandleEventProcPtr = std::int16_t (*)(NPP, void*);
using NPP_URLNotifyProcPtr = void (*)(NPP, const char*, NPReason, void*);
using NPP_GetValueProcPtr = NPError (*)(NPP, NPPVariable, void*);
using NPP_SetValueProcPtr = NPError (*)(NPP, NPNVariable, void*);
using NPP_GenericProcPtr = void (*)();

// Plug-in table filled in for the host; size and version describe how far it was filled.
struct NPPluginFuncs {
    std::uint16_t size;
    std::uint16_t version;
    NPP_NewProcPtr newp;
    NPP_DestroyProcPtr destroy;
    NPP_SetWindowProcPtr setwindow;
    NPP_NewStreamProcPtr newstream;
    NPP_DestroyStreamProcPtr destroystream;
    NPP_StreamAsFileProcPtr asfile;
    NPP_WriteReadyProcPtr writeready;
    NPP_WriteProcPtr write;
    NPP_PrintProcPtr print;
    NPP_HandleEventProcPtr event;
    NPP_URLNotifyProcPtr urlnotify;
    // An untyped slot that holds its place so getvalue and setvalue keep their offsets.
    void* javaClass;
    // The enums cross over here too: the host queries the plug-in with an NPPVariable and passes
    // settings with an NPNVariable.
    NPP_GetValueProcPtr getvalue;
    NPP_SetValueProcPtr setvalue;
    // Generic pointers like the browser table's later members; these come after the minimum size
    // the module requires.
    NPP_GenericProcPtr gotfocus;
    NPP_GenericProcPtr lostfocus;
    NPP_GenericProcPtr urlredirectnotify;
    NPP_GenericProcPtr clearsitedata;
    NPP_GenericProcPtr getsiteswithdata;
    NPP_GenericProcPtr didComposite;
};

}  // extern "C"

// The smallest tables the module accepts: on a 32-bit build these are the 60 bytes of the
// plug-in table up to setvalue and the 196 bytes of the browser table up to getauthenticationinfo.
constexpr std::size_t kMinPluginFuncsSize = offsetof(NPPluginFuncs, setvalue) + sizeof(void*);
// The two 16-bit fields pad up to one pointer. getauthenticationinfo is pointer 47, so on 32 bits
// it ends at 4 + 47 * 4 + 4 = 196. In the plug-in table setvalue is pointer 13, giving 4 + 13 * 4
// + 4 = 60.
constexpr std::size_t kMinBrowserFuncsSize =
    offsetof(NPNetscapeFuncs, getauthenticationinfo) + sizeof(void*);
// These fail the build if a member is added, dropped or moved ahead of the last required one.
static_assert(sizeof(void*) != 4 || (kMinPluginFuncsSize == 60 && kMinBrowserFuncsSize == 196));
static_assert(sizeof(void*) != 8 || (kMinPluginFuncsSize == 120 && kMinBrowserFuncsSize == 392));

// The IS macros test only the tag; the TO macros below read the union without checking, so test
// first.
#define NPVARIANT_IS_VOID(v) ((v).type == NPVariantType_Void)
#define NPVARIANT_IS_NULL(v) ((v).type == NPVariantType_Null)
#define NPVARIANT_IS_BOOLEAN(v) ((v).type == NPVariantType_Bool)
#define NPVARIANT_IS_INT32(v) ((v).type == NPVariantType_Int32)
#define NPVARIANT_IS_DOUBLE(v) ((v).type == NPVariantType_Double)
#define NPVARIANT_IS_STRING(v) ((v).type == NPVariantType_String)
#define NPVARIANT_IS_OBJECT(v) ((v).type == NPVariantType_Object)
#define NPVARIANT_TO_BOOLEAN(v) ((v).value.boolValue)
#define NPVARIANT_TO_STRING(v) ((v).value.stringValue)

// objectValue is zeroed as well so the union keeps no stale pointer.
#define VOID_TO_NPVARIANT(v) ((v).type = NPVariantType_Void, (v).value.objectValue = nullptr)
#define NULL_TO_NPVARIANT(v) ((v).type = NPVariantType_Null, (v).value.objectValue = nullptr)
// !! turns any nonzero input into true.
#define BOOLEAN_TO_NPVARIANT(val, v) ((v).type = NPVariantType_Bool, (v).value.boolValue = !!(val))
// Only the pointer and length are stored and nothing is copied, so chars must stay valid for as
// long as the variant is used.
#define STRINGN_TO_NPVARIANT(chars, len, v)                                                     \
    ((v).type = NPVariantType_String, (v).value.stringValue.UTF8Characters = (chars),           \
     (v).value.stringValue.UTF8Length = (len))
