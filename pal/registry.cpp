// The registry calls: argument checks, key paths and handles; the hives do the storage.
#include "pal/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "pal/hive_db.h"
#include "pal/hive_fold.h"
#include "pal/hive_handles.h"

using pal::hive::EnumCursor;
using pal::hive::Hive;
using pal::hive::KeyId;
using pal::hive::KeyName;
using pal::hive::KeyObject;

namespace {

constexpr std::size_t kMaxKeyNameUnits = 255;
constexpr std::size_t kMaxValueNameUnits = 16383;

using FileId = pal::HiveFileId;
using pal::StatHiveFile;

struct CachedHive {
    std::weak_ptr<Hive> live;  // while some handle or call holds it
    // Kept open between calls so that a look-up does not reopen the file, but only while the
    // connection has written nothing: a hive that wrote closes with its last handle, which moves
    // its write-ahead log into the file, as before.
    std::shared_ptr<Hive> idle;
    FileId file;  // taken before the connection opened
};

struct RegistryState {
    std::mutex mutex;  // around the handle table, the hive cache and every hive
    pal::hive::HandleTable handles;
    // Open hives by file path.
    std::map<std::string, CachedHive> hives;
};

// Lets go of a cached connection; one inherited across fork() belongs to the parent and is left
// untouched rather than closed.
void ReleaseIdle(CachedHive& entry) {
    if (!entry.idle) return;
    if (entry.idle->owner() != static_cast<pid_t>(GetCurrentProcessId())) new std::shared_ptr<Hive>(std::move(entry.idle));
    entry.idle.reset();
}

// Holds the registry's lock for one call; before unlocking, stops keeping open any hive that
// wrote during the call, so that it closes when its last handle does.
class Locked {
public:
    explicit Locked(RegistryState& state) : state_(state), lock_(state.mutex) {}
    ~Locked() {
        for (auto& [path, entry] : state_.hives)
            if (entry.idle && entry.idle->wrote()) ReleaseIdle(entry);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    RegistryState& state_;
    std::lock_guard<std::mutex> lock_;
};

// Never destroyed, so a handle closed from another static destructor still finds its table.
RegistryState& State() {
    static auto* state = new RegistryState;
    return *state;
}

// The key a call starts from.
struct KeyRef {
    std::shared_ptr<Hive> hive;
    KeyId id = 0;
    std::shared_ptr<KeyObject> object;  // null for a predefined root
};

DWORD AcquireHive(RegistryState& state, bool machine, std::shared_ptr<Hive>* out) {
    std::string path = machine ? pal::MachineHivePath() : pal::UserHivePath();
    // The user's hive is always opened for writing; the machine hive when its file permits it.
    bool writable = !machine || pal::HiveFileWritable(path);
    auto found = state.hives.find(path);
    if (found != state.hives.end()) {
        CachedHive& entry = found->second;
        // A file replaced, rewritten or removed since the connection opened is opened afresh.
        if (entry.idle && StatHiveFile(path) != entry.file) ReleaseIdle(entry);
        std::shared_ptr<Hive> hive = entry.live.lock();
        // A connection must not cross fork(), and one opened read-only cannot serve root's writes.
        if (hive && hive->owner() == static_cast<pid_t>(GetCurrentProcessId()) && (hive->writable() || !writable)) {
            *out = std::move(hive);
            return ERROR_SUCCESS;
        }
    }
    FileId file = StatHiveFile(path);
    std::shared_ptr<Hive> hive;
    DWORD err = Hive::Open(path, machine, writable, &hive);
    if (err != ERROR_SUCCESS) return err;
    // Connections kept for files no longer either hive (the platform root changed) are let go.
    const std::string current[] = {pal::UserHivePath(), pal::MachineHivePath()};
    for (auto it = state.hives.begin(); it != state.hives.end();) {
        if (it->first == current[0] || it->first == current[1]) {
            ++it;
            continue;
        }
        ReleaseIdle(it->second);
        it = it->second.live.expired() ? state.hives.erase(it) : std::next(it);
    }
    CachedHive& entry = state.hives[path];
    ReleaseIdle(entry);
    entry.live = hive;
    entry.file = file;
    if (!hive->wrote()) entry.idle = hive;
    *out = std::move(hive);
    return ERROR_SUCCESS;
}

DWORD ResolveKey(RegistryState& state, HKEY key, KeyRef* out) {
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
        out->id = pal::hive::kRootKey;
        return AcquireHive(state, key == HKEY_LOCAL_MACHINE, &out->hive);
    }
    out->object = state.handles.Lookup(key);
    if (!out->object) return ERROR_INVALID_HANDLE;
    out->hive = out->object->hive;
    out->id = out->object->id;
    return ERROR_SUCCESS;
}

DWORD NewHandle(RegistryState& state, const std::shared_ptr<Hive>& hive, KeyId id, PHKEY result) {
    auto object = std::make_shared<KeyObject>();
    object->hive = hive;
    object->id = id;
    HKEY handle = state.handles.Insert(std::move(object));
    if (!handle) return ERROR_NOT_ENOUGH_MEMORY;
    *result = handle;
    return ERROR_SUCCESS;
}

// Splits "A\B\C" into components. Trailing backslashes are ignored and null or empty means the
// key itself, as on Windows; a leading or doubled backslash is refused.
DWORD SplitKeyPath(LPCWSTR path, std::vector<KeyName>* out) {
    out->clear();
    if (!path) return ERROR_SUCCESS;
    std::u16string_view rest(path, pal_wcslen(path));
    if (!rest.empty() && rest.front() == u'\\') return ERROR_BAD_PATHNAME;
    while (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
    while (!rest.empty()) {
        std::size_t end = rest.find(u'\\');
        std::u16string_view part = rest.substr(0, end);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        if (part.size() > kMaxKeyNameUnits) return ERROR_INVALID_PARAMETER;
        out->push_back({std::u16string(part), pal::hive::FoldName(part)});
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    }
    return ERROR_SUCCESS;
}

// A null or empty name is the key's default value.
DWORD MakeValueName(LPCWSTR name, KeyName* out) {
    std::u16string_view view = name ? std::u16string_view(name, pal_wcslen(name)) : std::u16string_view();
    if (view.size() > kMaxValueNameUnits) return ERROR_INVALID_PARAMETER;
    out->name = std::u16string(view);
    out->folded = pal::hive::FoldName(view);
    return ERROR_SUCCESS;
}

DWORD FoldValueNames(const std::vector<LPCWSTR>& valueNames, std::vector<std::u16string>* folded) {
    folded->reserve(valueNames.size());
    for (LPCWSTR valueName : valueNames) {
        KeyName name;
        if (DWORD err = MakeValueName(valueName, &name); err != ERROR_SUCCESS) return err;
        folded->push_back(std::move(name.folded));
    }
    return ERROR_SUCCESS;
}

// What the calls that read named values share: the folded names, the registry's lock and the key
// they start from.
template <typename Read>
LONG ReadNamedValues(HKEY key, const std::vector<LPCWSTR>& valueNames, Read read) {
    std::vector<std::u16string> folded;
    if (DWORD err = FoldValueNames(valueNames, &folded); err != ERROR_SUCCESS) return static_cast<LONG>(err);
    RegistryState& state = State();
    Locked lock(state);
    KeyRef base;
    if (DWORD err = ResolveKey(state, key, &base); err != ERROR_SUCCESS) return static_cast<LONG>(err);
    return static_cast<LONG>(read(base, folded));
}

// A key path as given, which names it among the keys a hive found before.
std::u16string_view PathText(LPCWSTR subKey) {
    return subKey ? std::u16string_view(subKey, pal_wcslen(subKey)) : std::u16string_view();
}

}  // namespace

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
    (void)options;
    (void)desired;
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<KeyName> path;
    DWORD err = SplitKeyPath(subKey, &path);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);

    RegistryState& state = State();
    Locked lock(state);
    KeyRef base;
    if ((err = ResolveKey(state, key, &base)) != ERROR_SUCCESS) return static_cast<LONG>(err);
    KeyId id = 0;
    if ((err = base.hive->Resolve(base.id, PathText(subKey), path, &id)) != ERROR_SUCCESS) return static_cast<LONG>(err);
    return static_cast<LONG>(NewHandle(state, base.hive, id, result));
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM desired, const void* security, PHKEY result, LPDWORD disposition) {
    (void)keyClass;  // classes are not kept
    (void)options;
    (void)desired;
    (void)security;
    if (reserved != 0 || !result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<KeyName> path;
    DWORD err = SplitKeyPath(subKey, &path);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);

    RegistryState& state = State();
    Locked lock(state);
    KeyRef base;
    if ((err = ResolveKey(state, key, &base)) != ERROR_SUCCESS) return static_cast<LONG>(err);
    KeyId id = 0;
    bool created = false;
    if ((err = base.hive->CreatePath(base.id, path, &id, &created)) != ERROR_SUCCESS)
        return static_cast<LONG>(err);
    if ((err = NewHandle(state, base.hive, id, result)) != ERROR_SUCCESS) return static_cast<LONG>(err);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    RegistryState& state = State();
    Locked lock(state);
    return state.handles.Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    KeyName name;
    DWORD err = MakeValueName(valueName, &name);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);

    RegistryState& state = State();
    Locked lock(state);
    KeyRef base;
    if ((err = ResolveKey(state, key, &base)) != ERROR_SUCCESS) return static_cast<LONG>(err);
    return static_cast<LONG>(base.hive->QueryValue(base.id, name.folded, type, data, dataSize));
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    (void)reserved;  // ignored, as on Windows
    if (!data && dataSize) return ERROR_INVALID_PARAMETER;
    KeyName name;
    DWORD err = MakeValueName(valueName, &name);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);

    RegistryState& state = State();
    Locked lock(state);
    KeyRef base;
    if ((err = ResolveKey(state, key, &base)) != ERROR_SUCCESS) return static_cast<LONG>(err);
    return static_cast<LONG>(base.hive->SetValue(base.id, name, type, data, dataSize));
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    KeyName name;
    DWORD err = MakeValueName(valueName, &name);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);

    RegistryState& state = State();
    Locked lock(state);
    KeyRef base;
    if ((err = ResolveKey(state, key, &base)) != ERROR_SUCCESS) return static_cast<LONG>(err);
    return static_cast<LONG>(base.hive->DeleteValue(base.id, name.folded));
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    std::vector<KeyName> path;
    DWORD err = SplitKeyPath(subKey, &path);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);

    RegistryState& state = State();
    Locked lock(state);
    KeyRef base;
    if ((err = ResolveKey(state, key, &base)) != ERROR_SUCCESS) return static_cast<LONG>(err);
    return static_cast<LONG>(base.hive->DeleteKey(base.id, path));
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    std::vector<KeyName> path;
    DWORD err = SplitKeyPath(subKey, &path);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);

    RegistryState& state = State();
    Locked lock(state);
    KeyRef base;
    if ((err = ResolveKey(state, key, &base)) != ERROR_SUCCESS) return static_cast<LONG>(err);
    return static_cast<LONG>(base.hive->DeleteTree(base.id, path, subKey == nullptr));
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPWSTR keyClass, LPDWORD classSize, void* lastWriteTime) {
    if (!name || !nameSize || reserved) return ERROR_INVALID_PARAMETER;

    RegistryState& state = State();
    Locked lock(state);
    KeyRef base;
    DWORD err = ResolveKey(state, key, &base);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);
    std::u16string found;
    EnumCursor* cursor = base.object ? &base.object->cursor : nullptr;
    if ((err = base.hive->EnumKey(base.id, index, cursor, &found)) != ERROR_SUCCESS)
        return static_cast<LONG>(err);
    if (found.size() >= *nameSize) return ERROR_MORE_DATA;
    found.copy(name, found.size());
    name[found.size()] = 0;
    *nameSize = static_cast<DWORD>(found.size());
    if (classSize) {
        if (keyClass && *classSize) keyClass[0] = 0;
        *classSize = 0;
    }
    if (lastWriteTime) {
        auto* fileTime = static_cast<DWORD*>(lastWriteTime);  // FILETIME: two DWORDs
        fileTime[0] = fileTime[1] = 0;
    }
    return ERROR_SUCCESS;
}

LONG pal::RegReadSubkeyValues(HKEY key, const std::vector<LPCWSTR>& valueNames, const RegSubkeyVisitor& visit) {
    if (!visit) return ERROR_INVALID_PARAMETER;
    return ReadNamedValues(key, valueNames, [&](const KeyRef& base, const std::vector<std::u16string>& folded) {
        return base.hive->ReadSubkeyValues(base.id, folded, visit);
    });
}

LONG pal::RegReadKeyValues(HKEY key, LPCWSTR subKey, const std::vector<LPCWSTR>& valueNames,
                           const RegValueVisitor& visit) {
    if (!visit) return ERROR_INVALID_PARAMETER;
    return ReadNamedValues(key, valueNames, [&](const KeyRef& base, const std::vector<std::u16string>& folded) {
        auto split = [subKey](std::vector<KeyName>* path) { return SplitKeyPath(subKey, path); };
        return base.hive->ReadKeyValues(base.id, PathText(subKey), split, folded, visit);
    });
}

namespace pal {

HiveFileId StatHiveFile(const std::string& path) {
    struct stat st {};
    HiveFileId id;
    if (stat(path.c_str(), &st) != 0) return id;
    id.exists = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

}  // namespace pal
