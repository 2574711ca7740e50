// The machine hive's part of the list and the combined list of a new page.
#include <algorithm>
#include <memory>

#include "origins/origins.h"
#include "pal/registry.h"

namespace npq {
namespace {

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

// Entries are ASCII by construction, so the conversions are one unit per byte; a hand-made key
// name outside ASCII comes back with "?" and then fails to parse.
pal::WString Widen(std::string_view s) { return pal::WString(s.begin(), s.end()); }

std::string Narrow(const pal::WString& s) {
    std::string out;
    out.reserve(s.size());
    for (WCHAR c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

pal::WString EntryPath(const WCHAR* listKey, const OriginEntry& entry) {
    return pal::WString(listKey) + W("\\") + Widen(entry.ToString());
}

// Adds the entry names of one view's list that are not in names already.
LONG ReadSubkeyNames(const WCHAR* listKey, REGSAM view, std::vector<std::string>* names) {
    HKEY raw = nullptr;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, listKey, 0, KEY_READ | view, &raw);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    UniqueKey key(raw);
    return pal::RegReadSubkeyValues(key.get(), {}, [names](const pal::WString& name, const pal::RegSubkeyValue*) {
        std::string text = Narrow(name);
        if (std::find(names->begin(), names->end(), text) == names->end()) names->push_back(std::move(text));
        return true;
    });
}

// Writes go to the 64-bit view, which both views' readers read.
LONG CreateEntry(const WCHAR* listKey, const OriginEntry& entry) {
    HKEY raw = nullptr;
    const pal::WString path = EntryPath(listKey, entry);
    const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, &raw, nullptr);
    if (status == ERROR_SUCCESS) RegCloseKey(raw);
    return status;
}

// From both views; ERROR_FILE_NOT_FOUND when there was nothing to delete in either.
LONG DeleteEntry(const WCHAR* listKey, const OriginEntry& entry) {
    const pal::WString name = Widen(entry.ToString());
    LONG result = ERROR_FILE_NOT_FOUND;
    for (REGSAM view : pal::kRegistryViews) {
        HKEY raw = nullptr;
        LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, listKey, 0, KEY_READ | KEY_WRITE | view, &raw);
        if (status == ERROR_SUCCESS) {
            UniqueKey key(raw);
            status = RegDeleteKeyW(key.get(), name.c_str());
        }
        if (status == static_cast<LONG>(ERROR_PATH_NOT_FOUND)) status = ERROR_FILE_NOT_FOUND;
        if (status == ERROR_SUCCESS && result == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) result = ERROR_SUCCESS;
        else if (status != ERROR_SUCCESS && status != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return status;
    }
    return result;
}

}  // namespace

LONG ReadMachineOrigins(std::vector<std::string>* allowed, std::vector<std::string>* denied) {
    if (!allowed || !denied) return ERROR_INVALID_PARAMETER;
    // Every reader, of either bitness, reads both views: an entry in either counts.
    for (REGSAM view : pal::kRegistryViews) {
        LONG status = ReadSubkeyNames(kAllowedOriginsKey, view, allowed);
        if (status == ERROR_SUCCESS) status = ReadSubkeyNames(kDeniedOriginsKey, view, denied);
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

bool InDeploymentOrigins(const OriginEntry& entry) {
    OriginAllowList deployment;
    deployment.AddText(DeploymentOriginsText());
    const std::string text = entry.ToString();
    return std::any_of(deployment.Entries().begin(), deployment.Entries().end(),
                       [&text](const OriginEntry& listed) { return listed.ToString() == text; });
}

LONG AllowMachineOrigin(const OriginEntry& entry) {
    LONG status = CreateEntry(kAllowedOriginsKey, entry);
    if (status != ERROR_SUCCESS) return status;
    status = DeleteEntry(kDeniedOriginsKey, entry);
    return status == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? ERROR_SUCCESS : status;
}

LONG DenyMachineOrigin(const OriginEntry& entry) {
    // Removing first: a failure part-way leaves the entry where it was rather than half-denied.
    LONG status = DeleteEntry(kAllowedOriginsKey, entry);
    const bool wasAdded = status == ERROR_SUCCESS;
    if (status != ERROR_SUCCESS && status != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return status;
    if (InDeploymentOrigins(entry)) return CreateEntry(kDeniedOriginsKey, entry);
    return wasAdded ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG LoadOriginAllowList(OriginAllowList* list, std::vector<std::string>* rejected) {
    if (!list) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> allowed, denied;
    // A hive that is there but cannot be read may hold denials: without them the deployment's
    // entries would apply again, so the list stays empty and every page is refused.
    const LONG status = ReadMachineOrigins(&allowed, &denied);
    if (status != ERROR_SUCCESS) return status;

    OriginAllowList deployment;
    deployment.AddText(DeploymentOriginsText(), rejected);
    for (const OriginEntry& entry : deployment.Entries())
        if (std::find(denied.begin(), denied.end(), entry.ToString()) == denied.end()) list->Add(entry);
    // A denial in one view outweighs an allowance in the other.
    for (const std::string& text : allowed) {
        if (std::find(denied.begin(), denied.end(), text) != denied.end()) continue;
        if (auto entry = ParseOriginEntry(text))
            list->Add(*entry);
        else if (rejected)
            rejected->push_back(text);
    }
    return ERROR_SUCCESS;
}

}  // namespace npq
