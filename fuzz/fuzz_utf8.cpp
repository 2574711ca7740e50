// UTF8ToUTF16 then UTF16ToUTF8: the result is always well-formed, and well-formed input comes back
// byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "certs/encodings.h"
#include "pal/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(input), size);
    const std::size_t cut = std::strlen(text.c_str());  // the text ends at a zero byte

    LPWSTR wide = nullptr;
    int units = -1;
    if (UTF8ToUTF16(text.c_str(), &wide, &units) != S_OK) std::abort();
    const std::unique_ptr<WCHAR[]> wideOwner(wide);
    if (units < 0 || static_cast<std::size_t>(units) > cut || wide[units] != 0) std::abort();

    LPSTR narrow = nullptr;
    int bytes = -1;
    if (UTF16ToUTF8(wide, &narrow, &bytes) != S_OK) std::abort();
    const std::unique_ptr<char[]> narrowOwner(narrow);
    if (bytes < 0 || std::strlen(narrow) != static_cast<std::size_t>(bytes)) std::abort();

    // What comes out is well-formed.
    if (bytes > 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, narrow, bytes, nullptr, 0) == 0)
        std::abort();
    const bool wellFormed =
        cut == 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), static_cast<int>(cut),
                                        nullptr, 0) != 0;
    if (wellFormed && (static_cast<std::size_t>(bytes) != cut || std::memcmp(narrow, text.c_str(), cut) != 0))
        std::abort();
    return 0;
}
