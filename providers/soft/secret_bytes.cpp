/*
 * Implements the size protocol shared by the getters: a size query, a short buffer and a full copy
 * each leave the needed size in *dataSize.
 */
#include "providers/soft/secret_bytes.h"

#include <cstring>
#include <limits>

#include "pal/wincrypt_base.h"

namespace npq::soft {

DWORD CopyOut(const BYTE* source, std::size_t size, BYTE* data, DWORD* dataSize) {
    // A size over the 32-bit range cannot be reported in a DWORD.
    if (size > std::numeric_limits<DWORD>::max()) return static_cast<DWORD>(NTE_BAD_LEN);
    auto needed = static_cast<DWORD>(size);
    if (!data) {
        *dataSize = needed;
        return ERROR_SUCCESS;
    }
    if (*dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, source, needed);
    *dataSize = needed;
    return ERROR_SUCCESS;
}

DWORD CopyText(const std::string& text, BYTE* data, DWORD* size) {
    // The terminator is counted: "abc" needs 4 bytes.
    return CopyOut(reinterpret_cast<const BYTE*>(text.c_str()), text.size() + 1, data, size);
}

DWORD CopyDword(DWORD value, BYTE* data, DWORD* size) {
    return CopyOut(reinterpret_cast<const BYTE*>(&value), sizeof(value), data, size);
}

}  // namespace npq::soft
