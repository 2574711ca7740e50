// Name strings in the Windows X.500 text form.
#include "pal/cert_name.h"

#include <cstring>

#include "pal/cert_object.h"

namespace {

using pal::cert::Attribute;
using pal::cert::Rdn;

// Each OID is kept as its DER contents: DER gives an OID one encoding, so comparing bytes finds
// the short name without turning every attribute's OID into text, twice per name read.
struct ShortName {
    // Counts the bytes of oid that are used; the rest are zero.
    std::size_t size;
    BYTE oid[10];
    const char16_t* name;
};

constexpr ShortName kShortNames[] = {
    {3, {0x55, 0x04, 0x03}, u"CN"},                                        // 2.5.4.3
    {3, {0x55, 0x04, 0x0A}, u"O"},                                         // 2.5.4.10
    {3, {0x55, 0x04, 0x0B}, u"OU"},                                        // 2.5.4.11
    {3, {0x55, 0x04, 0x06}, u"C"},                                         // 2.5.4.6
    {3, {0x55, 0x04, 0x07}, u"L"},                                         // 2.5.4.7
    {3, {0x55, 0x04, 0x08}, u"S"},                                         // 2.5.4.8
    {3, {0x55, 0x04, 0x09}, u"STREET"},                                    // 2.5.4.9
    {9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, u"E"},     // 1.2.840.113549.1.9.1
    {3, {0x55, 0x04, 0x0C}, u"T"},                                         // 2.5.4.12
    {3, {0x55, 0x04, 0x2A}, u"G"},                                         // 2.5.4.42
    {3, {0x55, 0x04, 0x2B}, u"I"},                                         // 2.5.4.43
    {3, {0x55, 0x04, 0x04}, u"SN"},                                        // 2.5.4.4
    {10, {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19}, u"DC"},  // 0.9.2342.19200300.100.1.25
    {3, {0x55, 0x04, 0x05}, u"SERIALNUMBER"},                              // 2.5.4.5
    {3, {0x55, 0x04, 0x0D}, u"Description"},                               // 2.5.4.13
    {3, {0x55, 0x04, 0x11}, u"PostalCode"},                                // 2.5.4.17
    {3, {0x55, 0x04, 0x12}, u"POBox"},                                     // 2.5.4.18
    {3, {0x55, 0x04, 0x14}, u"Phone"},                                     // 2.5.4.20
    {3, {0x55, 0x04, 0x18}, u"X21Address"},                                // 2.5.4.24
    {3, {0x55, 0x04, 0x2E}, u"dnQualifier"},                               // 2.5.4.46
};

// Each entry's OID is distinct, so the table order does not change the result.
const char16_t* FindShortName(const pal::der::Element& oid) {
    for (const ShortName& entry : kShortNames)
        if (oid.size == entry.size && std::memcmp(oid.contents, entry.oid, entry.size) == 0) return entry.name;
    return nullptr;
}

void AppendAscii(const std::string& s, std::u16string* out) {
    // Widens each byte to one UTF-16 unit; the dotted OID text is plain ASCII.
    for (char c : s) out->push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

void AppendHex(const pal::der::Element& value, std::u16string* out) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    out->push_back(u'#');
    // Covers the whole encoding, tag and length included: an INTEGER 5 prints as "#020105".
    for (std::size_t i = 0; i < value.encodedSize; ++i) {
        out->push_back(kDigits[value.encoded[i] >> 4]);
        out->push_back(kDigits[value.encoded[i] & 0xF]);
    }
}

bool NeedsQuotes(const std::u16string& v) {
    // An empty value is never quoted; leading or trailing spaces, or any listed separator
    // character, force quotes.
    if (v.empty()) return false;
    if (v.front() == u' ' || v.back() == u' ') return true;
    for (char16_t c : v) {
        switch (c) {
            case u',': case u'+': case u'=': case u'"': case u'\r': case u'\n':
            case u'<': case u'>': case u'#': case u';':
                return true;
            default:
                break;
        }
    }
    return false;
}

// A string value as text, whether or not its attribute has a short name; any other value as
// '#' and the hex of its encoding.
void AppendValue(const Attribute& a, bool quoting, std::u16string* out) {
    std::u16string text;
    if (!pal::cert::DecodeDirectoryString(a.value, &text)) {
        AppendHex(a.value, out);
        return;
    }
    if (!quoting || !NeedsQuotes(text)) {
        out->append(text);
        return;
    }
    out->push_back(u'"');
    for (char16_t c : text) {
        // An embedded quote is doubled, so a"b becomes "a""b".
        if (c == u'"') out->push_back(u'"');
        out->push_back(c);
    }
    out->push_back(u'"');
}

// Formats an encoded name; kNone on success.
pal::der::Error FormatName(const BYTE* data, std::size_t size, DWORD strType, std::u16string* out) {
    std::vector<Rdn> rdns;
    const pal::der::Error error = pal::cert::ReadName(data, size, &rdns);
    if (error != pal::der::Error::kNone) return error;
    // The low 16 bits choose the style; the higher bits are flags.
    const DWORD style = strType & 0xFFFF;
    const bool quoting = (strType & CERT_NAME_STR_NO_QUOTING_FLAG) == 0;
    const char16_t* rdnSeparator = u", ";
    if (strType & CERT_NAME_STR_SEMICOLON_FLAG) rdnSeparator = u"; ";
    // When both flags are set, CRLF wins because it is tested last.
    if (strType & CERT_NAME_STR_CRLF_FLAG) rdnSeparator = u"\r\n";
    const char16_t* plus = (strType & CERT_NAME_STR_NO_PLUS_FLAG) ? u" " : u" + ";
    // Reversing changes only the order of the RDNs; attributes within one RDN keep their encoded
    // order.
    const bool reverse = (strType & CERT_NAME_STR_REVERSE_FLAG) != 0;

    std::string oidText;
    for (std::size_t i = 0; i < rdns.size(); ++i) {
        const Rdn& rdn = rdns[reverse ? rdns.size() - 1 - i : i];
        if (i != 0) out->append(rdnSeparator);
        for (std::size_t j = 0; j < rdn.size(); ++j) {
            const Attribute& a = rdn[j];
            if (j != 0) out->append(plus);
            const char16_t* shortName = FindShortName(a.oid);
            // The simple style prints values only, with no "name=" part.
            if (style != CERT_SIMPLE_NAME_STR) {
                // X.500 style uses the short name, or "OID." plus dotted text for unknown types;
                // OID style always prints the dotted text without a prefix. Example: an unknown
                // 1.2.3 gives "OID.1.2.3=" or "1.2.3=".
                if (style == CERT_X500_NAME_STR && shortName) {
                    out->append(shortName);
                } else {
                    // Returns with part of the name already in out; CertNameToStrW clears it
                    // before delivering.
                    if (!pal::der::OidToText(a.oid, &oidText)) return pal::der::Error::kCorrupt;
                    if (style == CERT_X500_NAME_STR) out->append(u"OID.");
                    AppendAscii(oidText, out);
                }
                out->push_back(u'=');
            }
            AppendValue(a, quoting, out);
        }
    }
    return pal::der::Error::kNone;
}

// Copies text with the size protocol of the name functions: the count written or needed,
// terminator included; a short buffer gets a truncated, terminated text.
DWORD Deliver(const std::u16string& text, LPWSTR psz, DWORD csz) {
    // A null or zero-length buffer only gets the needed count. Example: "CN=x" with csz 3 writes
    // "CN" and a terminator, then returns 3.
    if (!psz || csz == 0) return static_cast<DWORD>(text.size() + 1);
    const std::size_t n = text.size() < csz - 1 ? text.size() : csz - 1;
    if (n) std::memcpy(psz, text.data(), n * sizeof(WCHAR));
    psz[n] = 0;
    return static_cast<DWORD>(n + 1);
}

// The value of the first attribute with that OID in encoded order.
bool FindAttribute(const CERT_NAME_BLOB& name, const char* oid, std::u16string* text) {
    std::vector<Rdn> rdns;
    // An unreadable name counts as not found; a value that is not a directory string comes back as
    // '#' and hex.
    if (pal::cert::ReadName(name.pbData, name.cbData, &rdns) != pal::der::Error::kNone) return false;
    for (const Rdn& rdn : rdns)
        for (const Attribute& a : rdn)
            if (pal::der::OidEquals(a.oid, oid)) {
                if (!pal::cert::DecodeDirectoryString(a.value, text)) {
                    text->clear();
                    AppendHex(a.value, text);
                }
                return true;
            }
    return false;
}

// The first attribute of the name in encoded order, whatever its type.
bool FirstAttribute(const CERT_NAME_BLOB& name, std::u16string* text) {
    std::vector<Rdn> rdns;
    // A name with no RDNs gives false and leaves text unchanged.
    if (pal::cert::ReadName(name.pbData, name.cbData, &rdns) != pal::der::Error::kNone || rdns.empty()) return false;
    const Attribute& a = rdns.front().front();
    if (!pal::cert::DecodeDirectoryString(a.value, text)) {
        text->clear();
        AppendHex(a.value, text);
    }
    return true;
}

bool AltNameEmail(PCCERT_CONTEXT context, bool issuer, std::u16string* text) {
    PCERT_INFO info = context->pCertInfo;
    PCERT_EXTENSION ext = nullptr;
    for (DWORD i = 0; i < info->cExtension && !ext; ++i) {
        const char* oid = info->rgExtension[i].pszObjId;
        if (std::strcmp(oid, issuer ? "2.5.29.18" : "2.5.29.17") == 0) ext = &info->rgExtension[i];
    }
    return ext && pal::cert::FirstRfc822Name(ext->Value.pbData, ext->Value.cbData, text);
}

}  // namespace

DWORD CertNameToStrW(DWORD dwCertEncodingType, const CERT_NAME_BLOB* pName, DWORD dwStrType, LPWSTR psz,
                     DWORD csz) {
    (void)dwCertEncodingType;
    std::u16string text;
    const DWORD style = dwStrType & 0xFFFF;
    // Only the simple, OID and X.500 styles are accepted; any other style, or a null name, sets
    // E_INVALIDARG and still delivers an empty string, so the return is 1.
    if (!pName || (!pName->pbData && pName->cbData != 0) ||
        (style != CERT_SIMPLE_NAME_STR && style != CERT_OID_NAME_STR && style != CERT_X500_NAME_STR)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return Deliver(text, psz, csz);
    }
    const pal::der::Error error = FormatName(pName->pbData, pName->cbData, dwStrType, &text);
    // An unreadable name also delivers an empty string, with the DER error mapped to the last
    // error.
    if (error != pal::der::Error::kNone) {
        text.clear();
        SetLastError(pal::cert::DerErrorToLastError(error));
    }
    return Deliver(text, psz, csz);
}

DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString) {
    std::u16string text;
    if (!pCertContext || !pCertContext->pCertInfo) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return Deliver(text, pszNameString, cchNameString);
    }
    // The issuer flag selects both the name to read and which alternative-name extension is
    // consulted.
    const bool issuer = (dwFlags & CERT_NAME_ISSUER_FLAG) != 0;
    const CERT_NAME_BLOB& name = issuer ? pCertContext->pCertInfo->Issuer : pCertContext->pCertInfo->Subject;
    switch (dwType) {
        case CERT_NAME_EMAIL_TYPE:
            // The alternative name's e-mail comes first, then the emailAddress attribute; text
            // stays empty when neither exists.
            if (!AltNameEmail(pCertContext, issuer, &text)) FindAttribute(name, szOID_RSA_emailAddr, &text);
            break;
        case CERT_NAME_RDN_TYPE: {
            // pvTypePara, when given, points to a CertNameToStrW string type. The first call gets
            // the size with its terminator, the second fills the string, and the final resize
            // drops the terminator.
            const DWORD strType = pvTypePara ? *static_cast<const DWORD*>(pvTypePara) : CERT_SIMPLE_NAME_STR;
            const DWORD size = CertNameToStrW(X509_ASN_ENCODING, &name, strType, nullptr, 0);
            text.resize(size);
            CertNameToStrW(X509_ASN_ENCODING, &name, strType, text.data(), size);
            text.resize(size - 1);
            break;
        }
        case CERT_NAME_ATTR_TYPE: {
            const char* oid = static_cast<const char*>(pvTypePara);
            if (!oid) {
                SetLastError(static_cast<DWORD>(E_INVALIDARG));
                break;
            }
            // Only the e-mail OID falls back to the alternative name when the attribute is absent.
            if (!FindAttribute(name, oid, &text) && std::strcmp(oid, szOID_RSA_emailAddr) == 0)
                AltNameEmail(pCertContext, issuer, &text);
            break;
        }
        case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
        case CERT_NAME_SIMPLE_DISPLAY_TYPE: {
            // Only the subject side uses the friendly-name property. Its size is in bytes, the
            // text is cut at its first null, and an empty friendly name falls through to the name
            // attributes.
            if (dwType == CERT_NAME_FRIENDLY_DISPLAY_TYPE && !issuer) {
                DWORD size = 0;
                if (CertGetCertificateContextProperty(pCertContext, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) &&
                    size >= sizeof(WCHAR)) {
                    std::u16string friendly(size / sizeof(WCHAR), u'\0');
                    if (CertGetCertificateContextProperty(pCertContext, CERT_FRIENDLY_NAME_PROP_ID, friendly.data(),
                                                          &size)) {
                        friendly.resize(std::char_traits<char16_t>::length(friendly.c_str()));
                        if (!friendly.empty()) {
                            text = friendly;
                            break;
                        }
                    }
                }
            }
            // The fallback order is CN, OU, O, then the emailAddress attribute; then, as below,
            // the alternative name's e-mail and finally the first attribute.
            static const char* const kOrder[] = {szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME,
                                                 szOID_ORGANIZATION_NAME, szOID_RSA_emailAddr};
            bool found = false;
            for (const char* oid : kOrder)
                if ((found = FindAttribute(name, oid, &text))) break;
            // Then the alternative name's e-mail, then whatever attribute comes first.
            if (!found && !AltNameEmail(pCertContext, issuer, &text)) FirstAttribute(name, &text);
            break;
        }
        default:
            // An unknown type delivers an empty string.
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            break;
    }
    // Every path ends here, so a failure still returns 1 and leaves an empty, terminated string in
    // any buffer given.
    return Deliver(text, pszNameString, cchNameString);
}
