// The machine hive's entries and the combined list of a new page.
#include <memory>

#include "origins/origins.h"
#include "pal/registry.h"

namespace npq {
namespace {

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

// Entries are ASCII by construction, so the conversions are one unit per byte.
std::u16string Widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::string Narrow(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

std::u16string EntryKeyPath(const OriginEntry& entry) {
    return std::u16string(kAllowedOriginsKey) + u"\\" + Widen(entry.ToString());
}

}  // namespace

LONG ReadMachineOrigins(std::vector<std::string>* entries) {
    if (!entries) return ERROR_INVALID_PARAMETER;
    HKEY raw = nullptr;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAllowedOriginsKey, 0, KEY_READ, &raw);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    UniqueKey key(raw);
    std::vector<std::string> found;
    status = pal::RegReadSubkeyValues(key.get(), {}, [&found](const std::u16string& name, const pal::RegSubkeyValue*) {
        found.push_back(Narrow(name));
        return true;
    });
    if (status != ERROR_SUCCESS) return status;
    entries->insert(entries->end(), found.begin(), found.end());
    return ERROR_SUCCESS;
}

LONG AddMachineOrigin(const OriginEntry& entry) {
    HKEY raw = nullptr;
    const std::u16string path = EntryKeyPath(entry);
    const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_WRITE, nullptr, &raw, nullptr);
    if (status == ERROR_SUCCESS) RegCloseKey(raw);
    return status;
}

LONG RemoveMachineOrigin(const OriginEntry& entry) {
    const std::u16string path = EntryKeyPath(entry);
    return RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
}

LONG LoadOriginAllowList(OriginAllowList* list, std::vector<std::string>* rejected) {
    if (!list) return ERROR_INVALID_PARAMETER;
    list->AddText(DeploymentOriginsText(), rejected);
    std::vector<std::string> machine;
    const LONG status = ReadMachineOrigins(&machine);
    for (const std::string& text : machine) {
        if (auto entry = ParseOriginEntry(text))
            list->Add(*entry);
        else if (rejected)
            rejected->push_back(text);
    }
    return status;
}

}  // namespace npq
