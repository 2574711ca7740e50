/*
 * Keeps the resource tables that each loaded module registers and answers the Win32 resource and
 * string-table calls from them. A module is identified by the base address that dladdr gives for
 * any address inside it, and one process-wide mutex guards the list for every lookup and check. A
 * lookup matches the type text without ASCII case and the numeric id exactly. It then picks the
 * entry whose language ranks best against the one asked for; a neutral request is replaced by the
 * user interface language read from the environment. Resource handles are pointers to entries,
 * checked against the module's tables before use, and loading returns the entry's own bytes.
 */
#include "pal/resources.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Table {
    const RESOURCE_ENTRY* entries;
    std::size_t count;
};

struct ModuleTables {
    HMODULE base;
    std::vector<Table> tables;
};

// Modules register once at load and stay for the life of the process; lookups are rare
// (a dialog, a message), so one lock over a short list is enough.
std::mutex& RegistryLock() {
    // A function-local static exists from its first use, whatever order the other statics are
    // initialised in.
    static std::mutex lock;
    return lock;
}
std::vector<ModuleTables>& Registry() {
    static std::vector<ModuleTables> modules;
    return modules;
}

// Caller holds RegistryLock.
const ModuleTables* FindModule(HMODULE module) {
    if (!module) return nullptr;
    for (const ModuleTables& m : Registry())
        if (m.base == module) return &m;
    return nullptr;
}

// Letters compare without ASCII case, and both texts must end together: "rcdata" matches "RCDATA",
// but "#6" does not match "#60".
bool SameTypeName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
        const char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
        if (ca != cb) return false;
    }
    return *a == *b;
}

// Rank of an entry's language for a request: lower is better, as the Windows fallback goes.
int LanguageRank(LANGID have, LANGID want) {
    // For example, when Chinese is wanted and the entries are English US and neutral, the neutral
    // one ranks 1 and wins; any other language ranks 3 and is taken only when nothing better
    // exists.
    if (have == want) return 0;
    if (have == LANG_NEUTRAL_ID) return 1;
    if (have == LANG_ENGLISH_US) return 2;
    return 3;
}

// Caller holds RegistryLock. Returns the best entry or null with the Windows error in *error.
const RESOURCE_ENTRY* FindEntry(HMODULE module, const char* type, DWORD id, LANGID language, DWORD* error) {
    const ModuleTables* m = FindModule(module);
    if (!m) {
        *error = ERROR_RESOURCE_DATA_NOT_FOUND;
        return nullptr;
    }
    const LANGID want = language == LANG_NEUTRAL_ID ? pal::UserInterfaceLanguage() : language;
    bool typeSeen = false;
    const RESOURCE_ENTRY* best = nullptr;
    // Starting above the worst rank lets the first matching entry be taken, and because the test
    // is strict a tie keeps the earlier entry, so tables registered first win.
    int bestRank = 4;
    for (const Table& t : m->tables) {
        for (std::size_t i = 0; i < t.count; ++i) {
            const RESOURCE_ENTRY& e = t.entries[i];
            if (!SameTypeName(e.type, type)) continue;
            typeSeen = true;
            if (e.id != id) continue;
            const int rank = LanguageRank(e.language, want);
            if (rank < bestRank) {
                best = &e;
                bestRank = rank;
            }
        }
    }
    // A module that was never registered gives ERROR_RESOURCE_DATA_NOT_FOUND; a type that is
    // present but lacks the id gives NAME_NOT_FOUND; a type absent from every table gives
    // TYPE_NOT_FOUND.
    if (!best) *error = typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return best;
}

// Caller holds RegistryLock. A resource handle is valid only if it points at an entry of one of
// the module's own tables; anything else is refused without being read.
const RESOURCE_ENTRY* ValidateResource(HMODULE module, HRSRC resource) {
    const ModuleTables* m = FindModule(module);
    if (!m || !resource) return nullptr;
    const auto addr = reinterpret_cast<std::uintptr_t>(resource);
    for (const Table& t : m->tables) {
        const auto first = reinterpret_cast<std::uintptr_t>(t.entries);
        // Only an address on an exact entry boundary inside a registered table passes; one in the
        // middle of an entry or past the last entry is refused.
        const auto end = first + t.count * sizeof(RESOURCE_ENTRY);
        if (addr >= first && addr < end && (addr - first) % sizeof(RESOURCE_ENTRY) == 0)
            return static_cast<const RESOURCE_ENTRY*>(resource);
    }
    return nullptr;
}

// Accepts zh_CN or zh-CN in any case, alone or followed by an encoding ('.') or a modifier ('@').
// "zh_CN.UTF-8" matches; "zh_CNX" and "zh_TW" do not.
bool NamesChinesePrc(std::string_view item) {
    if (item.size() < 5) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(item[0]) != 'z' || lower(item[1]) != 'h') return false;
    if (item[2] != '_' && item[2] != '-') return false;
    if (lower(item[3]) != 'c' || lower(item[4]) != 'n') return false;
    return item.size() == 5 || item[5] == '.' || item[5] == '@';
}

// "#123" or a bare number inside a resource type or name text.
bool ParseNumberedName(std::string_view text, DWORD* id) {
    if (text.size() < 2 || text[0] != '#') return false;
    DWORD value = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        // Stopping as soon as value passes 0xFFFF keeps the next multiply within a DWORD. "#6"
        // gives 6, while "#65536" and a lone "#" are refused.
        if (text[i] < '0' || text[i] > '9' || value > 0xFFFF) return false;
        value = value * 10 + static_cast<DWORD>(text[i] - '0');
    }
    if (value > 0xFFFF) return false;
    *id = value;
    return true;
}

// Resource names and types are ASCII on this platform; other text matches nothing.
bool WideToAscii(LPCWSTR text, std::string* out) {
    out->clear();
    for (; *text; ++text) {
        // The size test runs before each push, so at most 256 units are accepted.
        if (*text >= 0x80 || out->size() > 255) return false;
        out->push_back(static_cast<char>(*text));
    }
    return true;
}

}  // namespace

namespace pal {

HMODULE RegisterModuleResources(const void* anchor, const RESOURCE_ENTRY* entries, std::size_t count) {
    // anchor may be any address inside the module, such as one of its own functions or data.
    HMODULE base = anchor ? GetModuleHandleFromAddress(anchor) : nullptr;
    if (!base || (!entries && count)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(RegistryLock());
    std::vector<ModuleTables>& modules = Registry();
    ModuleTables* m = nullptr;
    // A module that has registered before gets its new table added to its existing record.
    for (ModuleTables& candidate : modules)
        if (candidate.base == base) m = &candidate;
    if (!m) {
        modules.push_back(ModuleTables{base, {}});
        m = &modules.back();
    }
    bool known = false;
    // A table pointer that is already listed is ignored, so registering the same table twice does
    // not double its entries.
    for (const Table& t : m->tables) known = known || t.entries == entries;
    if (!known) m->tables.push_back(Table{entries, count});
    SetLastError(ERROR_SUCCESS);
    return base;
}

LANGID UserInterfaceLanguage() {
    static const char* const kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : kVariables) {
        const char* value = std::getenv(name);
        // The first variable that is set and non-empty decides, even when it names neither
        // language.
        if (!value || !*value) continue;
        std::string_view item(value);
        // LANGUAGE holds a colon-separated list and only its first item counts: "zh_CN:en" gives
        // "zh_CN", which gives Chinese.
        if (std::strcmp(name, "LANGUAGE") == 0) item = item.substr(0, item.find(':'));
        return NamesChinesePrc(item) ? LANG_CHINESE_PRC : LANG_ENGLISH_US;
    }
    return LANG_ENGLISH_US;
}

}  // namespace pal

HMODULE GetModuleHandleFromAddress(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0) return nullptr;
    // dli_fbase is the load address of the shared object containing address, the value that
    // RegisterModuleResources stores.
    return info.dli_fbase;
}

HRSRC FindResourceExA(HMODULE module, const char* type, DWORD id, LANGID language) {
    if (!type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    const RESOURCE_ENTRY* entry = nullptr;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        // The lock covers only the search; the last error is set after it is released.
        entry = FindEntry(module, type, id, language, &error);
    }
    SetLastError(error);
    return entry;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD id = 0;
    std::string text;
    if (IS_INTRESOURCE(name)) {
        // An integer resource carries its id in the pointer value itself.
        id = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(name));
    } else if (!WideToAscii(name, &text) || !ParseNumberedName(text, &id)) {
        // Named resources do not exist here; say so after checking the module and type exist.
        id = 0x10000;
    }
    std::string typeText;
    // A numeric type becomes "#n", the form the tables' type texts are compared in; type 6 becomes
    // "#6".
    if (IS_INTRESOURCE(type))
        typeText = "#" + std::to_string(reinterpret_cast<std::uintptr_t>(type));
    else if (!WideToAscii(type, &typeText))
        typeText.clear();
    // A type given as non-ASCII or overlong text cannot match any table.
    if (typeText.empty()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    return FindResourceExA(module, typeText.c_str(), id, LANG_NEUTRAL_ID);
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    const RESOURCE_ENTRY* entry = nullptr;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        entry = ValidateResource(module, resource);
    }
    SetLastError(entry ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    return entry ? entry->size : 0;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    const RESOURCE_ENTRY* entry = nullptr;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        entry = ValidateResource(module, resource);
    }
    SetLastError(entry ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    // The bytes live in the module's read-only data; HGLOBAL is untyped, as on Windows.
    return entry ? const_cast<BYTE*>(entry->data) : nullptr;
}

// The data is already in memory, so locking returns the same pointer.
LPVOID LockResource(HGLOBAL data) { return data; }

// There is nothing to release, so this only reports FALSE.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
    if (!buffer || bufferMax < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The buffer is emptied first, so every failure after this point leaves an empty string.
    buffer[0] = 0;
    if (id > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    DWORD error = ERROR_SUCCESS;
    const RESOURCE_ENTRY* entry = nullptr;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        // "#6" is the type text that string-table entries are registered under.
        entry = FindEntry(instance, "#6", id, LANG_NEUTRAL_ID, &error);
    }
    // An empty string counts as absent, as in a Windows string table.
    if (entry && entry->size / sizeof(WCHAR) == 0) {
        entry = nullptr;
        error = ERROR_RESOURCE_NAME_NOT_FOUND;
    }
    if (!entry) {
        SetLastError(error);
        return 0;
    }
    std::size_t units = entry->size / sizeof(WCHAR);
    // The copy is truncated to leave room for the terminator: a 10-byte entry (5 units) with
    // bufferMax 3 copies 2 units and returns 2.
    if (units > static_cast<std::size_t>(bufferMax - 1)) units = static_cast<std::size_t>(bufferMax - 1);
    std::memcpy(buffer, entry->data, units * sizeof(WCHAR));
    buffer[units] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<int>(units);
}
