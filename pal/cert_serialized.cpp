// The serialized store entry: property records (id, reserved, length, value), little-endian.
#include "pal/wincrypt_cert.h"

namespace pal {
namespace {

// Each record begins with three little-endian 32-bit fields (id, reserved, length), so a header is
// 12 bytes and the value of that length follows it.
constexpr std::size_t kRecordHeader = 12;

// Assembles four bytes low byte first; the bytes 01 02 00 00 give 0x201, which is 513.
DWORD Get32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// Appends v low byte first, the inverse of Get32: 513 is written as 01 02 00 00.
void Put32(std::vector<BYTE>& out, DWORD v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

}  // namespace

bool ParseSerializedStoreEntry(const BYTE* data, DWORD size, SerializedStoreEntry& entry) {
    entry.properties.clear();
    if (!data && size != 0) return false;
    std::size_t pos = 0;
    int certificates = 0;
    std::vector<SerializedProperty> records;
    while (pos < size) {
        if (size - pos < kRecordHeader) return false;
        const BYTE* header = data + pos;
        const DWORD length = Get32(header + 8);
        pos += kRecordHeader;
        // Comparing against the bytes left, rather than adding length to pos, cannot overflow on a
        // huge length.
        if (length > size - pos) return false;
        SerializedProperty record;
        record.id = Get32(header);
        record.reserved = Get32(header + 4);
        record.value.assign(data + pos, data + pos + length);
        pos += length;
        if (record.id == CERT_CERT_PROP_ID) ++certificates;
        records.push_back(std::move(record));
    }
    // Exactly one certificate record is required; zero or two both reject, so an empty input (size
    // 0) fails here too.
    if (certificates != 1) return false;
    entry.properties = std::move(records);
    return true;
}

std::vector<BYTE> SerializeStoreEntry(const SerializedStoreEntry& entry) {
    std::size_t total = 0;
    // Pre-sizes the output: each record costs its 12-byte header plus its value.
    for (const SerializedProperty& p : entry.properties) total += kRecordHeader + p.value.size();
    std::vector<BYTE> out;
    out.reserve(total);
    for (const SerializedProperty& p : entry.properties) {
        Put32(out, p.id);
        Put32(out, p.reserved);
        Put32(out, static_cast<DWORD>(p.value.size()));
        out.insert(out.end(), p.value.begin(), p.value.end());
    }
    return out;
}

// Returns the value of the first record with this id, in entry order, as a pointer into entry that
// is only good while entry is unchanged.
const std::vector<BYTE>* FindSerializedProperty(const SerializedStoreEntry& entry, DWORD id) {
    for (const SerializedProperty& p : entry.properties)
        if (p.id == id) return &p.value;
    return nullptr;
}

// For "MY" this yields SOFTWARE\Microsoft\SystemCertificates\MY\Certificates.
std::u16string SystemStoreCertificatesPath(LPCWSTR storeName) {
    std::u16string path = u"SOFTWARE\\Microsoft\\SystemCertificates\\";
    path += storeName;
    path += u"\\Certificates";
    return path;
}

}  // namespace pal
