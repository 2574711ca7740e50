// ConvertStringToBinaryData over the input read as UTF-16, and the reversed hex round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "certs/encodings.h"

namespace {

bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'F' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), input, text.size() * 2);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));  // the text ends at a zero unit

    bool allHex = true;
    for (char16_t c : text) allHex = allHex && IsHexDigit(c);

    BYTE* data = nullptr;
    int count = -1;
    const HRESULT hr = ConvertStringToBinaryData(text.c_str(), &data, &count);
    const std::unique_ptr<BYTE[]> owner(data);
    if (!allHex) {
        if (hr != E_INVALIDARG || data) std::abort();
        return 0;
    }
    if (hr != S_OK || count != static_cast<int>(text.size() / 2)) std::abort();
    for (int i = 0; i < 4; ++i)
        if (data[count + i] != 0) std::abort();

    // Printing the bytes from the last to the first gives the digits back, in lower case.
    LPWSTR printed = nullptr;
    if (ConvertBinaryDataToString(data, count, 1, &printed) != S_OK) std::abort();
    const std::unique_ptr<WCHAR[]> printedOwner(printed);
    std::u16string expected = text.substr(0, static_cast<std::size_t>(count) * 2);
    for (auto& c : expected) c = Lower(c);
    if (std::u16string(printed) != expected) std::abort();

    BYTE* again = nullptr;
    int againCount = -1;
    if (ConvertStringToBinaryData(printed, &again, &againCount) != S_OK) std::abort();
    const std::unique_ptr<BYTE[]> againOwner(again);
    if (againCount != count || std::memcmp(again, data, static_cast<std::size_t>(count)) != 0) std::abort();
    return 0;
}
