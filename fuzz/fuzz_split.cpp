// SplitStrings over the input read as UTF-16: the elements joined by "||" are a prefix of the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "certs/encodings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    // An odd last byte is dropped. The text is then cut at its first zero unit, so that its size
    // matches what SplitStrings reads through c_str().
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), input, text.size() * 2);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));

    // The seeded element must still lead the list afterwards, so SplitStrings has to append to the
    // list rather than replace what it holds.
    WideStringList list = {u"kept"};
    SplitStrings(text.c_str(), list);
    if (list.empty() || list.front() != u"kept") std::abort();

    std::u16string joined;
    std::size_t total = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
        const std::u16string& element = list[i];
        // Every element added must be non-empty and free of the separator.
        if (element.empty() || element.find(u"||") != std::u16string::npos) std::abort();
        total += element.size();
        if (i > 1) joined += u"||";
        joined += element;
    }
    if (total > text.size() || joined.size() > text.size() || text.compare(0, joined.size(), joined) != 0)
        std::abort();
    return 0;
}
