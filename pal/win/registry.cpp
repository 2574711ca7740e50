/*
 * Reads the registry for the platform layer in two ways: walking a key's subkeys with selected
 * values of each, and reading selected values of one key. Both fill parallel vectors through
 * ReadValues, where values[i] points into the bytes that buffers[i] owns. The buffers are reused
 * for every subkey, so a visitor's view of a value may change once the next subkey is read.
 * OpenKey closes its key when it leaves scope, including on the early returns.
 */
#include "pal/registry.h"

namespace pal {

std::string MachineHivePath() { return "HKEY_LOCAL_MACHINE"; }

namespace {
// Longest key name the registry allows, with its terminator.
constexpr DWORD kMaxKeyNameUnits = 256;

struct OpenKey {
    HKEY value = nullptr;
    ~OpenKey() {
        if (value) RegCloseKey(value);
    }
};

// Reads each named value of key into buffers[i] and describes it in values[i].
void ReadValues(HKEY key, const std::vector<LPCWSTR>& names, std::vector<std::vector<BYTE>>& buffers,
                std::vector<RegSubkeyValue>& values) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        values[i] = RegSubkeyValue{};
        DWORD type = 0, size = 0;
        // The first query asks only the size; a missing or unreadable value keeps the default
        // entry set just above.
        if (RegQueryValueExW(key, names[i], nullptr, &type, nullptr, &size) != ERROR_SUCCESS) continue;
        buffers[i].resize(size);
        // If the value grew between the two queries, this read fails and the entry stays empty
        // rather than truncated.
        if (RegQueryValueExW(key, names[i], nullptr, &type, buffers[i].data(), &size) != ERROR_SUCCESS) continue;
        values[i] = RegSubkeyValue{true, type, buffers[i].data(), size};
    }
}
}  // namespace

LONG RegReadSubkeyValues(HKEY key, const std::vector<LPCWSTR>& valueNames, const RegSubkeyVisitor& visit) {
    std::vector<std::vector<BYTE>> buffers(valueNames.size());
    std::vector<RegSubkeyValue> values(valueNames.size());
    for (DWORD index = 0;; ++index) {
        WCHAR name[kMaxKeyNameUnits];
        DWORD nameUnits = kMaxKeyNameUnits;
        const LONG status = RegEnumKeyExW(key, index, name, &nameUnits, nullptr, nullptr, nullptr, nullptr);
        // Running past the last subkey ends the walk normally; any other enumeration error is
        // returned to the caller.
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return status;
        OpenKey subkey;
        if (!valueNames.empty()) {
            // A subkey that cannot be opened is skipped without a visit.
            if (RegOpenKeyExW(key, name, 0, KEY_QUERY_VALUE, &subkey.value) != ERROR_SUCCESS) continue;
            ReadValues(subkey.value, valueNames, buffers, values);
        }
        // nameUnits now holds the name's length without its terminator. A false return from the
        // visitor stops the walk early, still with ERROR_SUCCESS.
        if (!visit(WString(name, nameUnits), values.data())) return ERROR_SUCCESS;
    }
}

LONG RegReadKeyValues(HKEY key, LPCWSTR subKey, const std::vector<LPCWSTR>& valueNames, const RegValueVisitor& visit) {
    // An empty visitor is refused before any key is opened.
    if (!visit) return ERROR_INVALID_PARAMETER;
    OpenKey opened;
    if (const LONG status = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, &opened.value); status != ERROR_SUCCESS)
        return status;
    std::vector<std::vector<BYTE>> buffers(valueNames.size());
    std::vector<RegSubkeyValue> values(valueNames.size());
    ReadValues(opened.value, valueNames, buffers, values);
    // Every requested name is visited in order, including missing ones, whose entry is the default
    // value.
    for (std::size_t i = 0; i < values.size(); ++i) visit(i, values[i]);
    return ERROR_SUCCESS;
}

}  // namespace pal
