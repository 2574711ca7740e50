// The serialized store entry reader on arbitrary bytes: what it accepts re-serializes to the same
// bytes, holds exactly one certificate record, and what it refuses leaves the entry empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pal/wincrypt_cert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    const std::vector<BYTE> bytes(input, input + size);  // exactly sized, so overreads are caught
    pal::SerializedStoreEntry entry;
    entry.properties.push_back({99, 1, {1, 2, 3}});  // must be cleared either way
    const bool parsed =
        pal::ParseSerializedStoreEntry(bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(size), entry);
    if (!parsed) {
        if (!entry.properties.empty()) std::abort();
        return 0;
    }
    int certificates = 0;
    for (const pal::SerializedProperty& p : entry.properties) certificates += p.id == CERT_CERT_PROP_ID;
    if (certificates != 1) std::abort();
    const std::vector<BYTE>* cert = pal::FindSerializedProperty(entry, CERT_CERT_PROP_ID);
    if (!cert) std::abort();
    if (pal::SerializeStoreEntry(entry) != bytes) std::abort();

    // A parsed entry with its certificate record moved last still parses to the same records.
    pal::SerializedStoreEntry moved;
    for (const pal::SerializedProperty& p : entry.properties)
        if (p.id != CERT_CERT_PROP_ID) moved.properties.push_back(p);
    moved.properties.push_back({CERT_CERT_PROP_ID, 1, *cert});
    const std::vector<BYTE> again = pal::SerializeStoreEntry(moved);
    pal::SerializedStoreEntry reparsed;
    if (!pal::ParseSerializedStoreEntry(again.data(), static_cast<DWORD>(again.size()), reparsed)) std::abort();
    if (reparsed.properties.size() != moved.properties.size()) std::abort();
    return 0;
}
