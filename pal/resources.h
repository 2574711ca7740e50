// Module resources embedded at build time, found through the module's own handle (its base
// address, as on Windows).
#pragma once
#include "pal/types.h"

constexpr LANGID LANG_ENGLISH_US = 1033;
constexpr LANGID LANG_CHINESE_PRC = 2052;

// Resource types by number, as Windows numbers them; named types ("CERTIFICATE", "PNG") by text.
constexpr DWORD RT_STRING_ID = 6;
constexpr DWORD RT_DIALOG_ID = 5;
constexpr DWORD RT_VERSION_ID = 16;

struct RESOURCE_ENTRY {
    const char* type;    // "#6" for a numbered type, otherwise the type's name
    DWORD id;            // resource number (for RT_STRING: the string's own number)
    LANGID language;     // 0 = neutral
    const BYTE* data;
    DWORD size;
};

namespace pal {
// Registers the resource table of the loaded object that contains anchor; returns its handle.
// Idempotent per object.
HMODULE RegisterModuleResources(const void* anchor, const RESOURCE_ENTRY* entries, std::size_t count);
// The user-interface language: 2052 when LANGUAGE, LC_ALL, LC_MESSAGES or LANG (the first one
// set, in that order) names zh_CN, 1033 otherwise. LANGUAGE is a colon-separated list; its
// first item counts.
LANGID UserInterfaceLanguage();
}  // namespace pal

// Returns the handle (base address) of the loaded object that contains address, or null.
HMODULE GetModuleHandleFromAddress(const void* address);

// Finds a resource by type text ("#6" style or a name), number and language; a language with
// no entry falls back to neutral, then to 1033, then to any language, as Windows does.
HRSRC FindResourceExA(HMODULE module, const char* type, DWORD id, LANGID language);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);

// Copies string id of the module's string table in the user-interface language into buffer
// (bufferMax units including the terminator, cut to fit). Returns the units copied without
// the terminator; 0 when the string does not exist (buffer then holds an empty string).
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
