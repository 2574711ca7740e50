// Built-in libraries: names resolve to tables of this layer's own functions, so the code that
// looks functions up at run time reads as it does on Windows. No file is ever loaded.
#include "pal/library.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "pal/etw.h"

namespace {

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

struct Export {
    const char* name;
    void* address;
};

template <typename F>
void* Address(F* function) {
    return reinterpret_cast<void*>(function);
}

const Export kAdvapi32Exports[] = {
    {"ControlTraceW", Address(&ControlTraceW)},
    {"GetTraceEnableFlags", Address(&GetTraceEnableFlags)},
    {"GetTraceEnableLevel", Address(&GetTraceEnableLevel)},
    {"GetTraceLoggerHandle", Address(&GetTraceLoggerHandle)},
    {"RegisterTraceGuidsW", Address(&RegisterTraceGuidsW)},
    {"TraceEvent", Address(&TraceEvent)},
    {"TraceMessage", Address(&TraceMessage)},
    {"UnregisterTraceGuids", Address(&UnregisterTraceGuids)},
};

// A module handle is the address of its descriptor; the count only tells loaded from freed.
struct BuiltinModule {
    const char* name;
    const Export* exports;
    std::size_t exportCount;
    std::atomic<int> references;
};

BuiltinModule g_modules[] = {
    {"advapi32", kAdvapi32Exports, std::size(kAdvapi32Exports), 0},
};

char FoldAscii(WCHAR c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char>(c - u'A' + 'a');
    return c < 0x80 ? static_cast<char>(c) : '\x7f';
}

// "advapi32", "ADVAPI32.DLL" and "advapi32.dll" name the same module; paths do not.
bool NameMatches(LPCWSTR requested, const char* name) {
    std::size_t i = 0;
    for (; name[i]; ++i)
        if (FoldAscii(requested[i]) != name[i]) return false;
    if (requested[i] == 0) return true;
    const char* suffix = ".dll";
    for (std::size_t j = 0; suffix[j]; ++j)
        if (FoldAscii(requested[i + j]) != suffix[j]) return false;
    return requested[i + 4] == 0;
}

BuiltinModule* FindLoaded(HMODULE module) {
    for (auto& candidate : g_modules)
        if (module == &candidate && candidate.references.load() > 0) return &candidate;
    return nullptr;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    for (auto& module : g_modules) {
        if (NameMatches(name, module.name)) {
            module.references.fetch_add(1);
            return &module;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

void* GetProcAddress(HMODULE module, LPCSTR name) {
    BuiltinModule* loaded = FindLoaded(module);
    if (!loaded) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    for (std::size_t i = 0; i < loaded->exportCount; ++i)
        if (std::strcmp(loaded->exports[i].name, name) == 0) return loaded->exports[i].address;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    BuiltinModule* loaded = FindLoaded(module);
    if (!loaded) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    loaded->references.fetch_sub(1);
    return TRUE;
}
