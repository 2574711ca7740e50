// Base64DecodeEx over arbitrary bytes; what it decodes must survive an encode and a second decode.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "certs/encodings.h"

namespace {

// Any status but S_OK aborts the run, so the decoder must accept every byte string it is given;
// the returned buffer is then owned and freed with delete[].
std::unique_ptr<BYTE[]> DecodeOrDie(const char* text, int length, int* size) {
    BYTE* data = nullptr;
    if (Base64DecodeEx(text, length, &data, size) != S_OK) std::abort();
    return std::unique_ptr<BYTE[]>(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    // Capping the input at a quarter of INT_MAX keeps the length, and the roughly four-thirds
    // larger re-encoded text with its line breaks, within an int.
    if (size == 0 || size > INT_MAX / 4) return 0;
    const int length = static_cast<int>(size);
    int decodedSize = -1;
    const auto decoded = DecodeOrDie(reinterpret_cast<const char*>(input), length, &decodedSize);
    // Three bytes at most for four characters.
    if (decodedSize < 0 || decodedSize > length / 4 * 3 + 2) std::abort();
    // Nothing decoded means nothing to round-trip.
    if (decodedSize == 0) return 0;

    // Each encoding form must decode back to exactly the first result: no line breaks, the
    // default, and no padding.
    for (DWORD flags : {BASE64_FLAG_NOCRLF, DWORD{0}, BASE64_FLAG_NOPAD}) {
        LPSTR text = nullptr;
        int textLength = -1;
        if (Base64EncodeEx(decoded.get(), decodedSize, flags, &text, &textLength) != S_OK) std::abort();
        const std::unique_ptr<char[]> owner(text);
        // The reported length must be positive and must match the terminated text.
        if (textLength <= 0 || std::strlen(text) != static_cast<std::size_t>(textLength)) std::abort();
        int againSize = -1;
        const auto again = DecodeOrDie(text, textLength, &againSize);
        if (againSize != decodedSize || std::memcmp(again.get(), decoded.get(), static_cast<std::size_t>(decodedSize)) != 0)
            std::abort();
    }
    return 0;
}
