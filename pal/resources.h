// Module resources embedded at build time, found through the module's own handle (its base
// address, as on Windows: the dli_fbase of any address inside the loaded object).
#pragma once

#ifdef _WIN32
#include "pal/types.h"  // FindResourceW, LoadResource, LoadStringW... are the system's

// One resource of a build-time table (the Linux form of module resources). On Windows the
// module's own resources, compiled from its .rc, serve instead, and such tables are ignored.
struct RESOURCE_ENTRY {
    const char* type;
    DWORD id;
    LANGID language;
    const BYTE* data;
    DWORD size;
};

namespace pal {
// Returns the handle of the module that contains anchor, through which its resources are
// loaded; entries are not read. Null (last error set) when anchor is in no module.
HMODULE RegisterModuleResources(const void* anchor, const RESOURCE_ENTRY* entries, std::size_t count);
}  // namespace pal
#else
#include <cstdint>
#include "pal/types.h"

constexpr LANGID LANG_NEUTRAL_ID = 0;
constexpr LANGID LANG_ENGLISH_US = 1033;
constexpr LANGID LANG_CHINESE_PRC = 2052;

// Resource types by number, as Windows numbers them; named types ("CERTIFICATE", "PNG") by text.
constexpr DWORD RT_DIALOG_ID = 5;
constexpr DWORD RT_STRING_ID = 6;
constexpr DWORD RT_VERSION_ID = 16;
constexpr DWORD RT_MANIFEST_ID = 24;

// One embedded resource. Layouts by type:
//   "#6" (string table): one entry per string, id = the string's own number, data = its UTF-16
//        units without terminator.
//   "#16" (version record): a list of zero-terminated UTF-16 key and value pairs, ended by an
//        empty key; keys are the VerQueryValue paths ("\StringFileInfo\040904e4\ProductName"),
//        with "\VS_FIXEDFILEINFO\FileVersion" and "...\ProductVersion" for the numeric versions.
//   anything else: the file's bytes as they are.
struct RESOURCE_ENTRY {
    const char* type;    // "#6" for a numbered type, otherwise the type's name
    DWORD id;            // resource number
    LANGID language;     // 0 = neutral
    const BYTE* data;
    DWORD size;          // bytes
};

// MAKEINTRESOURCEW and IS_INTRESOURCE of Windows: a resource number carried in a name pointer.
inline LPWSTR MAKEINTRESOURCEW(WORD id) {
    return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }

namespace pal {
// Registers the resource table of the loaded object that contains anchor and returns its handle;
// null (last error ERROR_INVALID_PARAMETER) when anchor is in no loaded object. Calling it again
// with the same table changes nothing; a second table of the same object is searched after the
// first.
HMODULE RegisterModuleResources(const void* anchor, const RESOURCE_ENTRY* entries, std::size_t count);
// The user-interface language: 2052 when the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG
// that is set and not empty names zh_CN (zh_CN, zh_CN.UTF-8, zh_CN@..., also spelt zh-CN);
// 1033 otherwise. LANGUAGE is a colon-separated list whose first item counts.
LANGID UserInterfaceLanguage();
}  // namespace pal

// Returns the handle (base address) of the loaded object that contains address, or null.
HMODULE GetModuleHandleFromAddress(const void* address);

// Finds a resource by type text ("#6" style or a name, compared without regard to ASCII case),
// number and language. Language 0 stands for the user-interface language. A language with no
// entry falls back to neutral, then to 1033, then to any language, as Windows does.
// Failure: null with ERROR_RESOURCE_DATA_NOT_FOUND (module has no resources),
// ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND.
HRSRC FindResourceExA(HMODULE module, const char* type, DWORD id, LANGID language);
// FindResourceW of Windows in the user-interface language: name and type are either
// MAKEINTRESOURCEW numbers or texts ("#104" is the number 104; "CERTIFICATE" a type name).
// Only numbered names exist in this layer's tables.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
// Size in bytes; 0 with ERROR_INVALID_HANDLE when resource is not one of module's.
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The resource's read-only bytes (never to be written); null with ERROR_INVALID_HANDLE when
// resource is not one of module's.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
// Embedded resources need no release; returns FALSE as Windows does.
BOOL FreeResource(HGLOBAL data);

// Copies string id of the module's string table in the user-interface language into buffer
// (bufferMax units including the terminator, cut to fit). Returns the units copied without
// the terminator, last error 0. A string that does not exist gives 0 with an empty buffer and
// ERROR_RESOURCE_NAME_NOT_FOUND (ERROR_RESOURCE_DATA_NOT_FOUND for a module without resources);
// a null buffer or bufferMax < 1 gives 0 with ERROR_INVALID_PARAMETER (the read-only pointer
// form of bufferMax 0 is not provided).
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
#endif  // _WIN32
