// System stores in the registry hives, laid out as Windows does:
//   <hive>\SOFTWARE\Microsoft\SystemCertificates\<store>\Certificates\<SHA-1 thumbprint>
// with the REG_BINARY value "Blob" holding the serialized property records. Beside it, a
// REG_QWORD value "Seq" records when this layer added the entry, so that enumeration follows
// the order of adding (the registry itself enumerates in name order). Entries without "Seq"
// (written by another tool) come first, in name order.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "pal/cert_store.h"
#include "pal/hive_fold.h"

namespace pal::cert {
namespace {

// The value names: kBlob holds the serialized property records and kSeq the adding order.
constexpr WCHAR kBlob[] = u"Blob";
constexpr WCHAR kSeq[] = u"Seq";

// Closes the held key when it leaves scope; copying is deleted so that a key is never closed
// twice.
class KeyGuard {
public:
    explicit KeyGuard(HKEY key = nullptr) : key_(key) {}
    ~KeyGuard() {
        if (key_) RegCloseKey(key_);
    }
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;
    // Exposes the slot so that RegCreateKeyExW can write the opened key straight into the guard.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

// Produces uppercase hexadecimal, two characters per byte (0xA7 gives "A7"), so 20 bytes give the
// 40-character subkey name.
std::u16string Thumbprint(const BYTE* sha1) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string name;
    for (int i = 0; i < 20; ++i) {
        name.push_back(kDigits[sha1[i] >> 4]);
        name.push_back(kDigits[sha1[i] & 0xF]);
    }
    return name;
}

std::uint64_t NowNanoseconds() {
    // Wall-clock nanoseconds since the epoch, used as the base of new "Seq" values.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

// Makes one entry from its values; null when it is missing its "Blob" or the "Blob" is unreadable.
std::unique_ptr<CertObject> MakeEntry(const std::u16string& name, const pal::RegSubkeyValue& blob,
                                      const pal::RegSubkeyValue& seq) {
    if (!blob.present || blob.type != REG_BINARY) return nullptr;
    SerializedStoreEntry entry;
    if (!ParseSerializedStoreEntry(blob.data, blob.size, entry)) return nullptr;
    std::unique_ptr<CertObject> object;
    for (SerializedProperty& p : entry.properties) {
        if (p.id != CERT_CERT_PROP_ID) continue;
        // The record's bytes become the object's encoding: no second copy of every certificate.
        if (FAILED(ParseCertificate(std::move(p.value), &object))) return nullptr;
        // Only the first certificate record is used; parsing has already guaranteed there is
        // exactly one.
        break;
    }
    if (!object) return nullptr;
    for (SerializedProperty& p : entry.properties)
        if (p.id != CERT_CERT_PROP_ID) object->properties.push_back(std::move(p));
    object->keyName = name;
    // "Seq" is taken only as an 8-byte REG_QWORD; otherwise hiveSeq keeps its initial value.
    if (seq.present && seq.type == REG_QWORD && seq.size == sizeof(ULONGLONG))
        std::memcpy(&object->hiveSeq, seq.data, sizeof(ULONGLONG));
    return object;
}

DWORD LoadEntries(Store* store) {
    std::vector<std::unique_ptr<CertObject>> loaded;
    const LONG err = pal::RegReadSubkeyValues(store->certificates, {kBlob, kSeq},
                                              [&loaded](const std::u16string& name, const pal::RegSubkeyValue* values) {
                                                  if (auto object = MakeEntry(name, values[0], values[1]))
                                                      loaded.push_back(std::move(object));
                                                  return true;
                                              });
    if (err != ERROR_SUCCESS) return static_cast<DWORD>(err);
    // A stable sort keeps the registry's name order among entries with equal "Seq".
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const std::unique_ptr<CertObject>& a, const std::unique_ptr<CertObject>& b) {
                         return a->hiveSeq < b->hiveSeq;
                     });
    std::lock_guard<std::mutex> lock(Lock());
    store->entries.reserve(loaded.size());
    for (auto& object : loaded) {
        // Tracks the highest "Seq" loaded so that later additions are numbered after every loaded
        // entry.
        store->maxHiveSeq = std::max(store->maxHiveSeq, object->hiveSeq);
        AppendLocked(store, object.release());
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD OpenSystemStore(Store* store, DWORD location, LPCWSTR name, bool readOnly, bool openExisting) {
    HKEY root = nullptr;
    if (location == CERT_SYSTEM_STORE_CURRENT_USER) {
        root = HKEY_CURRENT_USER;
    } else if (location == CERT_SYSTEM_STORE_LOCAL_MACHINE) {
        root = HKEY_LOCAL_MACHINE;
    } else {
        return static_cast<DWORD>(E_INVALIDARG);
    }
    // An empty store name is rejected; name must not be null.
    if (name[0] == 0) return static_cast<DWORD>(E_INVALIDARG);
    // The name is folded before comparison, so any casing of "my" in the current user hive marks
    // the store.
    store->currentUserMy = root == HKEY_CURRENT_USER && pal::hive::FoldName(name) == u"MY";
    const std::u16string path = SystemStoreCertificatesPath(name);
    LONG err = ERROR_SUCCESS;
    if (readOnly || openExisting) {
        err = RegOpenKeyExW(root, path.c_str(), 0, readOnly ? KEY_READ : KEY_ALL_ACCESS, &store->certificates);
        // A store that was never written reads as empty.
        if (err == static_cast<LONG>(ERROR_FILE_NOT_FOUND) && readOnly && !openExisting) return ERROR_SUCCESS;
    } else {
        err = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &store->certificates, nullptr);
    }
    if (err != ERROR_SUCCESS) {
        // Cleared so that the caller's cleanup does not close an invalid handle.
        store->certificates = nullptr;
        return static_cast<DWORD>(err);
    }
    return LoadEntries(store);
}

bool InCurrentUserMyStore(PCCERT_CONTEXT context) {
    CertObject* object = FromContext(context);
    if (!object) return false;
    std::lock_guard<std::mutex> guard(Lock());
    // inStore and store are guarded by the lock, so both are read under it.
    return object->inStore && object->store && object->store->currentUserMy;
}

DWORD PersistEntry(Store* store, CertObject* object, bool newEntry) {
    // A read-only store whose key was missing has no key to write to.
    if (!store->certificates) return ERROR_INVALID_HANDLE;
    if (object->keyName.empty()) {
        const BYTE* sha1 = Sha1Locked(object);
        if (!sha1) return static_cast<DWORD>(NTE_FAIL);
        // The thumbprint name is derived once and kept, so a rewrite hits the same subkey.
        object->keyName = Thumbprint(sha1);
    }
    SerializedStoreEntry entry;
    entry.properties = object->properties;
    // The certificate is written as the last record, after the properties, with reserved set to 1.
    entry.properties.push_back(SerializedProperty{CERT_CERT_PROP_ID, 1, object->encoded});
    const std::vector<BYTE> blob = SerializeStoreEntry(entry);

    KeyGuard key;
    DWORD disposition = 0;
    LONG err = RegCreateKeyExW(store->certificates, object->keyName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, key.out(), &disposition);
    if (err != ERROR_SUCCESS) return static_cast<DWORD>(err);
    std::uint64_t seq = object->hiveSeq;
    if (newEntry) {
        // Strictly increasing even if the clock steps back or two adds share a nanosecond: with
        // maxHiveSeq 1000 and a current time of 900, the entry gets 1001.
        seq = std::max(store->maxHiveSeq + 1, NowNanoseconds());
        err = RegSetValueExW(key.get(), kSeq, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&seq), sizeof(seq));
    }
    // "Blob" last: an entry cut short by a failure has no "Blob" and is skipped when read.
    if (err == ERROR_SUCCESS)
        err = RegSetValueExW(key.get(), kBlob, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
    if (err != ERROR_SUCCESS) {
        // Only a subkey created by this call is deleted; an existing key is left as it was.
        if (newEntry && disposition == REG_CREATED_NEW_KEY) RegDeleteTreeW(store->certificates, object->keyName.c_str());
        return static_cast<DWORD>(err);
    }
    // Memory is updated only after both values were written.
    if (newEntry) {
        object->hiveSeq = seq;
        store->maxHiveSeq = seq;
    }
    return ERROR_SUCCESS;
}

DWORD RemoveEntry(Store* store, CertObject* object) {
    if (!store->certificates) return ERROR_INVALID_HANDLE;
    const LONG err = RegDeleteTreeW(store->certificates, object->keyName.c_str());
    // A subkey already gone counts as removed.
    if (err == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return ERROR_SUCCESS;  // already gone
    return static_cast<DWORD>(err);
}

}  // namespace pal::cert
