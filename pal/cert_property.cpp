// Certificate context properties. They are kept in their serialized form (the records of a
// store entry's "Blob"), so that a system store entry is rewritten from them byte for byte.
//
// The key-provider info is serialized as Windows does: a header of seven 32-bit fields
// (container name offset, provider name offset, provider type, flags, parameter count,
// parameter array offset, key spec), 16-byte parameter records (id, data offset, size, flags),
// then the data; offsets are from the start of the value, 0 for none, names UTF-16LE terminated.
#include <cstring>
#include <mutex>

#include "pal/cert_object.h"
#include "pal/cert_store.h"

using pal::cert::CertObject;

namespace {

// kProvHeader is both the smallest valid value and the lowest offset at which a string or the
// parameter table may start.
constexpr DWORD kProvHeader = 28;
constexpr DWORD kProvParamRecord = 16;

// Writes little-endian, as the serialized records are; the bytes at through at + 3 must already
// exist in out.
void Put32(std::vector<BYTE>& out, std::size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<BYTE>(v >> (8 * i));
}

DWORD Get32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// Returns the offset of the string's first byte, or 0 for a null pointer, 0 being the offset for
// "none". A real string never gets offset 0 because the header already fills bytes 0 to 27. The
// NUL unit is written too.
DWORD AppendString(std::vector<BYTE>& out, LPCWSTR s) {
    if (!s) return 0;
    const DWORD offset = static_cast<DWORD>(out.size());
    const std::size_t n = pal_wcslen(s) + 1;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<BYTE>(s[i] & 0xFF));
        out.push_back(static_cast<BYTE>(s[i] >> 8));
    }
    return offset;
}

// The buffer grows in this order: header fields, container name, provider name, padding to 4, the
// parameter table, then each parameter's data. For example, container "A" with no provider and no
// parameters gives 28 + 4 = 32 bytes, a container offset of 28 and a provider offset of 0.
std::vector<BYTE> SerializeProvInfo(const CRYPT_KEY_PROV_INFO& info) {
    std::vector<BYTE> out(kProvHeader, 0);
    Put32(out, 8, info.dwProvType);
    Put32(out, 12, info.dwFlags);
    Put32(out, 24, info.dwKeySpec);
    Put32(out, 0, AppendString(out, info.pwszContainerName));
    Put32(out, 4, AppendString(out, info.pwszProvName));
    // A null rgProvParam serializes zero parameters, whatever cProvParam says.
    const DWORD count = info.rgProvParam ? info.cProvParam : 0;
    Put32(out, 16, count);
    if (count != 0) {
        while (out.size() % 4 != 0) out.push_back(0);
        // Padding to 4 keeps the 16-byte records 4-aligned within the value.
        const std::size_t table = out.size();
        Put32(out, 20, static_cast<DWORD>(table));
        // The whole table is sized before any data is appended, so each data offset taken from
        // out.size() lands after the table.
        out.resize(table + static_cast<std::size_t>(count) * kProvParamRecord, 0);
        for (DWORD i = 0; i < count; ++i) {
            const CRYPT_KEY_PROV_PARAM& param = info.rgProvParam[i];
            const std::size_t rec = table + static_cast<std::size_t>(i) * kProvParamRecord;
            // A parameter with a null pbData is written with size 0 and offset 0.
            const DWORD size = param.pbData ? param.cbData : 0;
            Put32(out, rec, param.dwParam);
            Put32(out, rec + 4, size != 0 ? static_cast<DWORD>(out.size()) : 0);
            Put32(out, rec + 8, size);
            Put32(out, rec + 12, param.dwFlags);
            if (size != 0) out.insert(out.end(), param.pbData, param.pbData + size);
        }
    }
    return out;
}

// Checks a serialized string at offset: even length, terminated inside the value.
bool StringAt(const std::vector<BYTE>& v, DWORD offset, std::size_t* units) {
    // Offset 0 means there is no string, counted as zero units.
    if (offset == 0) {
        *units = 0;
        return true;
    }
    // An offset that falls inside the header is refused.
    if (offset < kProvHeader || offset > v.size()) return false;
    // Looks for a NUL unit at an even distance from offset; units includes that NUL, so "AB"
    // followed by NUL gives 3.
    for (std::size_t at = offset; at + 1 < v.size(); at += 2) {
        if (v[at] == 0 && v[at + 1] == 0) {
            *units = (at - offset) / 2 + 1;
            return true;
        }
    }
    return false;
}

constexpr std::size_t AlignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// Lays the serialized key-provider info out as a CRYPT_KEY_PROV_INFO with pointers into the same
// buffer. Returns the size needed, 0 for a malformed value; writes only when out is not null.
std::size_t ExpandProvInfo(const std::vector<BYTE>& v, BYTE* out) {
    // Layout of out: the CRYPT_KEY_PROV_INFO padded to 8, the parameter array, all the parameter
    // data, padding to 2, then the container and provider names. The sizing pass (out null) checks
    // every offset, and the writing pass relies on those checks, so both passes must be given the
    // same v.
    if (v.size() < kProvHeader) return 0;
    const BYTE* p = v.data();
    std::size_t containerUnits = 0, providerUnits = 0;
    if (!StringAt(v, Get32(p), &containerUnits) || !StringAt(v, Get32(p + 4), &providerUnits)) return 0;
    const DWORD count = Get32(p + 16);
    const DWORD table = Get32(p + 20);
    // The check is written as a division so that count * 16 cannot overflow; it requires count
    // whole records to fit after table.
    if (count != 0 && (table < kProvHeader || table > v.size() ||
                       (v.size() - table) / kProvParamRecord < count))
        return 0;
    std::size_t size = AlignUp(sizeof(CRYPT_KEY_PROV_INFO), 8);
    const std::size_t paramsAt = size;
    size += sizeof(CRYPT_KEY_PROV_PARAM) * count;
    const std::size_t dataAt = size;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* rec = p + table + static_cast<std::size_t>(i) * kProvParamRecord;
        const DWORD off = Get32(rec + 4), n = Get32(rec + 8);
        // Each parameter's data must lie inside v; the check is written as v.size() - off < n so
        // that off + n cannot overflow.
        if (n != 0 && (off > v.size() || v.size() - off < n)) return 0;
        size += n;
    }
    // Aligned to 2 so that the WCHAR names start on a WCHAR boundary.
    size = AlignUp(size, 2);
    const std::size_t stringsAt = size;
    size += (containerUnits + providerUnits) * sizeof(WCHAR);
    if (!out) return size;

    // Zeroed first so that padding and fields not set below read as 0.
    std::memset(out, 0, size);
    CRYPT_KEY_PROV_INFO info{};
    info.dwProvType = Get32(p + 8);
    info.dwFlags = Get32(p + 12);
    info.dwKeySpec = Get32(p + 24);
    info.cProvParam = count;
    info.rgProvParam = count ? reinterpret_cast<CRYPT_KEY_PROV_PARAM*>(out + paramsAt) : nullptr;
    std::size_t data = dataAt;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* rec = p + table + static_cast<std::size_t>(i) * kProvParamRecord;
        CRYPT_KEY_PROV_PARAM param{};
        param.dwParam = Get32(rec);
        param.cbData = Get32(rec + 8);
        param.dwFlags = Get32(rec + 12);
        if (param.cbData != 0) {
            param.pbData = out + data;
            std::memcpy(out + data, p + Get32(rec + 4), param.cbData);
            data += param.cbData;
        }
        // The struct is copied with memcpy, so the write does not depend on out itself being
        // suitably aligned.
        std::memcpy(out + paramsAt + sizeof(CRYPT_KEY_PROV_PARAM) * i, &param, sizeof(param));
    }
    auto copyString = [&](DWORD offset, std::size_t units, std::size_t at) -> LPWSTR {
        if (offset == 0) return nullptr;
        auto* dst = reinterpret_cast<WCHAR*>(out + at);
        for (std::size_t i = 0; i < units; ++i)
            dst[i] = static_cast<WCHAR>(p[offset + 2 * i] | (p[offset + 2 * i + 1] << 8));
        return dst;
    };
    info.pwszContainerName = copyString(Get32(p), containerUnits, stringsAt);
    // The provider name starts right after the container name's units, NUL included.
    info.pwszProvName = copyString(Get32(p + 4), providerUnits, stringsAt + containerUnits * sizeof(WCHAR));
    std::memcpy(out, &info, sizeof(info));
    return size;
}

// Copies size bytes with the Windows size protocol; returns the last error (0 on success).
DWORD Deliver(const void* src, std::size_t size, void* pvData, DWORD* pcbData) {
    // With a null pvData only the size is reported. A short buffer gets the needed size and
    // ERROR_MORE_DATA, and on success *pcbData ends as the copied size.
    if (!pvData) {
        *pcbData = static_cast<DWORD>(size);
        return ERROR_SUCCESS;
    }
    if (*pcbData < size) {
        *pcbData = static_cast<DWORD>(size);
        return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(pvData, src, size);
    *pcbData = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

DWORD GetProperty(CertObject* object, DWORD id, void* pvData, DWORD* pcbData) {
    // The whole lookup holds the certificate lock, so neither the properties nor the cached SHA-1
    // can change during a copy.
    std::lock_guard<std::mutex> lock(pal::cert::Lock());
    switch (id) {
        // The hashes are not stored properties: SHA-1 is cached on the object, and MD5 is
        // recomputed from the encoding on every call.
        case CERT_SHA1_HASH_PROP_ID: {
            const BYTE* hash = pal::cert::Sha1Locked(object);
            if (!hash) return static_cast<DWORD>(NTE_FAIL);
            return Deliver(hash, 20, pvData, pcbData);
        }
        case CERT_MD5_HASH_PROP_ID: {
            BYTE hash[16];
            if (!pal::cert::Md5(object->encoded.data(), object->encoded.size(), hash)) return static_cast<DWORD>(NTE_FAIL);
            return Deliver(hash, sizeof(hash), pvData, pcbData);
        }
        case CERT_KEY_PROV_INFO_PROP_ID: {
            const pal::SerializedProperty* prop = pal::cert::FindProperty(*object, id);
            if (!prop) return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
            // ExpandProvInfo runs twice, first to validate and size, then to write. The result
            // cannot go through Deliver because its pointers must point into the caller's own
            // buffer.
            const std::size_t size = ExpandProvInfo(prop->value, nullptr);
            if (size == 0) return ERROR_INVALID_DATA;
            if (!pvData || *pcbData < size) {
                *pcbData = static_cast<DWORD>(size);
                return pvData ? ERROR_MORE_DATA : ERROR_SUCCESS;
            }
            ExpandProvInfo(prop->value, static_cast<BYTE*>(pvData));
            *pcbData = static_cast<DWORD>(size);
            return ERROR_SUCCESS;
        }
        case CERT_KEY_SPEC_PROP_ID: {
            if (const pal::SerializedProperty* prop = pal::cert::FindProperty(*object, id))
                return Deliver(prop->value.data(), prop->value.size(), pvData, pcbData);
            // Without a key-spec property of its own, the spec is read from the key-provider
            // header's last field, at offset 24.
            const pal::SerializedProperty* prov = pal::cert::FindProperty(*object, CERT_KEY_PROV_INFO_PROP_ID);
            if (!prov || prov->value.size() < kProvHeader) return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
            const DWORD spec = Get32(prov->value.data() + 24);
            return Deliver(&spec, sizeof(spec), pvData, pcbData);
        }
        default: {
            const pal::SerializedProperty* prop = pal::cert::FindProperty(*object, id);
            if (!prop) return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
            return Deliver(prop->value.data(), prop->value.size(), pvData, pcbData);
        }
    }
}

DWORD SetProperty(CertObject* object, DWORD id, DWORD flags, const void* pvData) {
    std::vector<BYTE> value;
    // The value is serialized before the lock is taken; a null pvData means the property is
    // removed. For other ids pvData is a CRYPT_DATA_BLOB, and a zero-length blob stores an empty
    // value.
    if (pvData) {
        if (id == CERT_KEY_PROV_INFO_PROP_ID) {
            value = SerializeProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(pvData));
        } else if (id == CERT_KEY_SPEC_PROP_ID) {
            const DWORD spec = *static_cast<const DWORD*>(pvData);
            value.assign(reinterpret_cast<const BYTE*>(&spec), reinterpret_cast<const BYTE*>(&spec) + 4);
        } else {
            const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvData);
            if (!blob->pbData && blob->cbData != 0) return static_cast<DWORD>(E_INVALIDARG);
            if (blob->cbData) value.assign(blob->pbData, blob->pbData + blob->cbData);
        }
    }
    std::lock_guard<std::mutex> lock(pal::cert::Lock());
    // Only an object still in its store is written back; an object that has left keeps store but
    // has inStore false.
    pal::cert::Store* store = object->inStore ? object->store : nullptr;
    const bool persist = store && store->kind == pal::cert::Store::Kind::kSystem &&
                         (flags & CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG) == 0;
    // A read-only system store refuses a persisted change before anything has been modified.
    if (persist && store->readOnly) return static_cast<DWORD>(E_ACCESSDENIED);
    // The old list is copied so that a failed PersistEntry can restore the object exactly as it
    // was.
    const std::vector<pal::SerializedProperty> before = object->properties;
    pal::cert::PutProperty(*object, id, pvData ? &value : nullptr);
    if (persist) {
        const DWORD err = pal::cert::PersistEntry(store, object, false);
        if (err != ERROR_SUCCESS) {
            object->properties = before;
            return err;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                       DWORD* pcbData) {
    // A context not made by this layer, or a null pcbData, fails with E_INVALIDARG; any other
    // failure sets the last error returned by GetProperty.
    CertObject* object = pal::cert::FromContext(pCertContext);
    if (!object || !pcbData) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    const DWORD err = GetProperty(object, dwPropId, pvData, pcbData);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                       const void* pvData) {
    CertObject* object = pal::cert::FromContext(pCertContext);
    // The certificate itself and the in-memory provider handle cannot be set here.
    if (!object || dwPropId == 0 || dwPropId == CERT_CERT_PROP_ID || dwPropId == CERT_KEY_PROV_HANDLE_PROP_ID) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    // A null pvData removes the property; with a system store, the entry is also rewritten unless
    // the inhibit-persist flag is given.
    const DWORD err = SetProperty(object, dwPropId, dwFlags, pvData);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}
