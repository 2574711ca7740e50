// ASN1Encode and CalculateASNValueLength against OpenSSL's DER header parser: the first input
// byte is the identifier octet, the next four a length for CalculateASNValueLength, the rest the
// content. An accepted element must parse back to the same tag, length and content, with the
// shortest length form; a refused one must hand out nothing.
#include <openssl/asn1.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "signing/signing_internal.h"

namespace {

bool Accepted(BYTE tag) {
    switch (tag) {
    case 0x02: case 0x04: case 0x06: case 0x0C: case 0x13: case 0x16: case 0x1E:
    case 0x30: case 0x31: case 0x80: case 0xA0:
        return true;
    default:
        return false;
    }
}

// Parses the header OpenSSL's way and checks tag, length and content.
void CheckElement(BYTE tag, const BYTE* content, std::size_t size, const BYTE* encoded, DWORD encodedSize) {
    const unsigned char* p = encoded;
    long length = 0;
    int parsedTag = 0;
    int parsedClass = 0;
    const int ret = ASN1_get_object(&p, &length, &parsedTag, &parsedClass, static_cast<long>(encodedSize));
    if (ret & 0x80) std::abort();                                   // malformed header
    if (static_cast<std::size_t>(length) != size) std::abort();
    const std::size_t header = static_cast<std::size_t>(p - encoded);
    if (header + size != encodedSize) std::abort();
    if (encoded[0] != tag || ((ret & V_ASN1_CONSTRUCTED) != 0) != ((tag & 0x20) != 0)) std::abort();
    if ((parsedClass | parsedTag) != (tag & ~0x20)) std::abort();
    // Shortest form: one octet below 128, otherwise no leading zero and no short value in long form.
    if (size < 128 ? header != 2 : (encoded[2] == 0 || header != 2 + static_cast<std::size_t>(encoded[1] & 0x7F)))
        std::abort();
    if (size && std::memcmp(p, content, size) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 5) return 0;
    const BYTE tag = input[0];
    DWORD value = 0;
    std::memcpy(&value, input + 1, 4);
    const BYTE* content = input + 5;
    const std::size_t contentSize = size - 5;

    // Length octets of an arbitrary 32-bit value, checked by rebuilding the value.
    BYTE* octets = nullptr;
    DWORD count = 0;
    const HRESULT lengthStatus = CalculateASNValueLength(value, &octets, &count);
    const std::unique_ptr<BYTE[]> octetsOwner(octets);
    if (value == 0) {
        if (lengthStatus != E_FAIL || octets) std::abort();
    } else {
        if (lengthStatus != S_OK || count < 1 || count > 5) std::abort();
        DWORD rebuilt = 0;
        if (count == 1) {
            if (octets[0] >= 0x80) std::abort();
            rebuilt = octets[0];
        } else {
            if (octets[0] != 0x80 + count - 1 || octets[1] == 0 || value < 0x80) std::abort();
            for (DWORD i = 1; i < count; ++i) rebuilt = rebuilt << 8 | octets[i];
        }
        if (rebuilt != value) std::abort();
    }

    BYTE* encoded = nullptr;
    DWORD encodedSize = 0;
    const HRESULT hr = ASN1Encode(tag, content, static_cast<DWORD>(contentSize), &encoded, &encodedSize);
    const std::unique_ptr<BYTE[]> owner(encoded);
    if (!Accepted(tag) || contentSize == 0) {
        if (hr != E_FAIL || encoded) std::abort();
        return 0;
    }
    if (hr != S_OK || !encoded) std::abort();
    CheckElement(tag, content, contentSize, encoded, encodedSize);
    return 0;
}
