/*
 * Keeps the software providers' key containers in the current user's registry hive, one subkey per
 * container under the provider's key. Private keys and certificates are REG_BINARY values whose
 * names come from the key spec and the item. A registry "not found" on a container's key is
 * reported as NTE_BAD_KEYSET. ContainerWalk holds a snapshot of List's names between calls, so a
 * container enumeration hands out one name per call.
 */
#include "providers/soft/container_store.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "pal/registry.h"
#include "pal/wincrypt_prov.h"
#include "providers/soft/utf_text.h"

namespace npq::soft {
namespace {

constexpr LPCWSTR kProvidersRoot = W("SOFTWARE\\npQuarvex\\Providers");
// 255 UTF-16 units is the longest name CheckName accepts; List's buffer holds one more unit for
// the terminator.
constexpr std::size_t kMaxNameUnits = 255;

// Closes an opened key when its KeyPtr leaves scope, so every early return releases the handle.
struct KeyCloser {
    void operator()(HKEY__* key) const { RegCloseKey(key); }
};
using KeyPtr = std::unique_ptr<HKEY__, KeyCloser>;

// Any keySpec other than AT_KEYEXCHANGE maps to the signature names; for example, keySpec 0 reads
// "SignatureKey", the same slot that SpecSlot picks.
LPCWSTR ValueName(DWORD keySpec, Item item) {
    if (keySpec == AT_KEYEXCHANGE) return item == Item::Key ? W("ExchangeKey") : W("ExchangeCertificate");
    return item == Item::Key ? W("SignatureKey") : W("SignatureCertificate");
}

// A missing key means the container does not exist. Any other registry error passes through as its
// own code.
DWORD MissingToBadKeyset(LONG err) {
    return err == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? static_cast<DWORD>(NTE_BAD_KEYSET)
                                                          : static_cast<DWORD>(err);
}

}  // namespace

DWORD ContainerStore::CheckName(const std::string& container) {
    pal::WString wide;
    // A backslash would split the name into nested subkeys below the provider's key.
    if (container.empty() || !ToUtf16(container, &wide) || wide.size() > kMaxNameUnits ||
        wide.find(W('\\')) != pal::WString::npos)
        return static_cast<DWORD>(NTE_BAD_KEYSET_PARAM);
    return ERROR_SUCCESS;
}

pal::WString ContainerStore::Path(const std::string& container) const {
    pal::WString provider;
    pal::WString name;
    ToUtf16(provider_, &provider);
    ToUtf16(container, &name);
    pal::WString path = kProvidersRoot;
    path += W('\\');
    path += provider;
    // An empty container name gives the provider's own key, whose subkeys List enumerates.
    if (!container.empty()) {
        path += W('\\');
        path += name;
    }
    return path;
}

DWORD ContainerStore::Create(const std::string& container) const {
    if (DWORD err = CheckName(container)) return err;
    HKEY raw = nullptr;
    DWORD disposition = 0;
    // The same call creates the key or opens an existing one, and the disposition tells which
    // happened.
    LONG err = RegCreateKeyExW(HKEY_CURRENT_USER, Path(container).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &raw, &disposition);
    if (err != ERROR_SUCCESS) return static_cast<DWORD>(err);
    RegCloseKey(raw);
    // An existing container is still opened, so the handle is closed before NTE_EXISTS is
    // returned.
    return disposition == REG_OPENED_EXISTING_KEY ? static_cast<DWORD>(NTE_EXISTS) : ERROR_SUCCESS;
}

DWORD ContainerStore::ReadKeys(const std::string& container, ContainerKeys* out) const {
    if (DWORD err = CheckName(container)) return err;
    // Exchange first and signature second, so that index i of der and present matches SpecSlot.
    return ReadValues(container, {ValueName(AT_KEYEXCHANGE, Item::Key), ValueName(AT_SIGNATURE, Item::Key)}, out->der,
                      out->present);
}

DWORD ContainerStore::Delete(const std::string& container) const {
    if (DWORD err = CheckName(container)) return err;
    // The container's subkey and everything below it are removed.
    return MissingToBadKeyset(RegDeleteTreeW(HKEY_CURRENT_USER, Path(container).c_str()));
}

DWORD ContainerStore::List(std::vector<std::string>* names) const {
    names->clear();
    HKEY raw = nullptr;
    LONG err = RegOpenKeyExW(HKEY_CURRENT_USER, Path(std::string()).c_str(), 0, KEY_READ, &raw);
    if (err == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return ERROR_SUCCESS;  // no container yet
    if (err != ERROR_SUCCESS) return static_cast<DWORD>(err);
    KeyPtr key(raw);
    // units is reset on each pass because RegEnumKeyExW writes the name's length back into it.
    for (DWORD index = 0;; ++index) {
        WCHAR name[kMaxNameUnits + 1] = {};
        DWORD units = kMaxNameUnits + 1;
        err = RegEnumKeyExW(key.get(), index, name, &units, nullptr, nullptr, nullptr, nullptr);
        if (err == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return ERROR_SUCCESS;
        if (err != ERROR_SUCCESS) return static_cast<DWORD>(err);
        std::string utf8;
        // A name that does not convert to UTF-8 is skipped, so one odd subkey does not end the
        // listing.
        if (!ToUtf8(name, units, &utf8)) continue;
        names->push_back(std::move(utf8));
    }
}

DWORD ContainerStore::Read(const std::string& container, DWORD keySpec, Item item, SecretBytes* out,
                           bool* present) const {
    return ReadValues(container, {ValueName(keySpec, item)}, out, present);
}

// Values that are not REG_BINARY or are empty are not ours: they read as absent.
DWORD ContainerStore::ReadValues(const std::string& container, const std::vector<LPCWSTR>& names, SecretBytes* out,
                                 bool* present) const {
    // Every slot starts absent, so a value that the callback never reaches or rejects reads as
    // absent.
    for (std::size_t i = 0; i < names.size(); ++i) present[i] = false;
    LONG err = pal::RegReadKeyValues(HKEY_CURRENT_USER, Path(container).c_str(), names,
                                     [&](std::size_t i, const pal::RegSubkeyValue& value) {
                                         if (!value.present || value.type != REG_BINARY || value.size == 0) return;
                                         // The bytes land in SecretBytes, so the key material is
                                         // wiped when the buffer is released.
                                         out[i].Resize(value.size);
                                         std::memcpy(out[i].data(), value.data, value.size);
                                         present[i] = true;
                                     });
    return MissingToBadKeyset(err);
}

DWORD ContainerStore::Write(const std::string& container, DWORD keySpec, Item item, const BYTE* data,
                            std::size_t size) const {
    // RegSetValueExW takes a 32-bit length.
    if (size > std::numeric_limits<DWORD>::max()) return static_cast<DWORD>(NTE_BAD_LEN);
    HKEY raw = nullptr;
    // The key is opened, not created, so writing into a container that does not exist fails with
    // NTE_BAD_KEYSET.
    LONG err = RegOpenKeyExW(HKEY_CURRENT_USER, Path(container).c_str(), 0, KEY_WRITE, &raw);
    if (err != ERROR_SUCCESS) return MissingToBadKeyset(err);
    KeyPtr key(raw);
    return static_cast<DWORD>(
        RegSetValueExW(key.get(), ValueName(keySpec, item), 0, REG_BINARY, data, static_cast<DWORD>(size)));
}

DWORD ContainerStore::Remove(const std::string& container, DWORD keySpec, Item item) const {
    HKEY raw = nullptr;
    LONG err = RegOpenKeyExW(HKEY_CURRENT_USER, Path(container).c_str(), 0, KEY_WRITE, &raw);
    if (err != ERROR_SUCCESS) return MissingToBadKeyset(err);
    KeyPtr key(raw);
    err = RegDeleteValueW(key.get(), ValueName(keySpec, item));
    // Removing a value that is already absent counts as success. A missing container still fails
    // at the open above.
    return err == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? ERROR_SUCCESS : static_cast<DWORD>(err);
}

DWORD ContainerWalk::Next(const ContainerStore& store, BYTE* data, DWORD* size, DWORD flags) {
    // A size query with CRYPT_FIRST reports the longest name plus its terminator and leaves the
    // walk untouched. For example, names "a" and "keys" give 5.
    if ((flags & CRYPT_FIRST) && !data) {
        std::vector<std::string> names;
        if (DWORD err = store.List(&names)) return err;
        std::size_t longest = 0;
        for (const std::string& name : names) longest = std::max(longest, name.size());
        *size = static_cast<DWORD>(longest + 1);
        return ERROR_SUCCESS;
    }
    // CRYPT_FIRST, or the first call, takes a fresh snapshot. Later calls walk that snapshot even
    // if containers change meanwhile.
    if ((flags & CRYPT_FIRST) || !walking_) {
        if (DWORD err = store.List(&names_)) return err;
        next_ = 0;
        walking_ = true;
    }
    if (next_ >= names_.size()) return ERROR_NO_MORE_ITEMS;
    DWORD err = CopyText(names_[next_], data, size);
    // The walk advances only after a name is copied into a buffer. A size query or ERROR_MORE_DATA
    // returns the same name on the next call.
    if (err == ERROR_SUCCESS && data) ++next_;
    return err;
}

}  // namespace npq::soft
