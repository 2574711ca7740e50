// CertNameToStrW on arbitrary name bytes in every form and flag combination: the size query
// equals the count written, the text is terminated where the count says, a short buffer gets a
// terminated prefix, and a name that does not read gives the empty text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pal/wincrypt_cert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the form and the flags; the rest is the name.
    const BYTE selector = input[0];
    static const DWORD kStyles[] = {CERT_SIMPLE_NAME_STR, CERT_OID_NAME_STR, CERT_X500_NAME_STR, CERT_X500_NAME_STR};
    static const DWORD kFlags[] = {CERT_NAME_STR_SEMICOLON_FLAG, CERT_NAME_STR_NO_PLUS_FLAG,
                                   CERT_NAME_STR_NO_QUOTING_FLAG, CERT_NAME_STR_CRLF_FLAG,
                                   CERT_NAME_STR_REVERSE_FLAG, CERT_NAME_STR_COMMA_FLAG};
    DWORD strType = kStyles[selector & 3];
    for (int i = 0; i < 6; ++i)
        if (selector & (4 << i)) strType |= kFlags[i];

    std::vector<BYTE> name(input + 1, input + size);  // exactly sized, so overreads are caught
    CERT_NAME_BLOB blob{static_cast<DWORD>(name.size()), name.empty() ? nullptr : name.data()};

    SetLastError(0);
    const DWORD needed = CertNameToStrW(X509_ASN_ENCODING, &blob, strType, nullptr, 0);
    const DWORD queryError = GetLastError();
    if (needed == 0) std::abort();
    std::vector<WCHAR> text(needed + 1, u'\xAAAA');
    const DWORD written = CertNameToStrW(X509_ASN_ENCODING, &blob, strType, text.data(), needed);
    if (written != needed || text[needed - 1] != 0 || text[needed] != u'\xAAAA') std::abort();
    if (GetLastError() != queryError) std::abort();
    // A name that fails reads as the empty text.
    if (queryError != 0 && needed != 1) std::abort();

    // The text itself must be deterministic and match a copy into a larger buffer.
    std::vector<WCHAR> again(needed + 8, u'\xBBBB');
    if (CertNameToStrW(X509_ASN_ENCODING, &blob, strType, again.data(), needed + 8) != needed) std::abort();
    if (std::memcmp(again.data(), text.data(), needed * sizeof(WCHAR)) != 0) std::abort();

    // A short buffer gets the same prefix, terminated.
    if (needed > 1) {
        const DWORD cut = 1 + (selector % (needed - 1));
        std::vector<WCHAR> shortText(cut + 1, u'\xCCCC');
        if (CertNameToStrW(X509_ASN_ENCODING, &blob, strType, shortText.data(), cut) != cut) std::abort();
        if (shortText[cut - 1] != 0 || shortText[cut] != u'\xCCCC') std::abort();
        if (std::memcmp(shortText.data(), text.data(), (cut - 1) * sizeof(WCHAR)) != 0) std::abort();
    }
    return 0;
}
