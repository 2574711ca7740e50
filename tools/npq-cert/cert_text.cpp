/*
 * Turns a certificate context into the text npq-cert prints, and reads or sets the key-provider
 * property that ties a certificate to its container. Each field formatter returns an empty or
 * fixed string when it cannot get its data, so CertificateLine still builds a whole line. The
 * provider fields are appended only when KeyLinkOf finds the property, and LinkToKey is the write
 * side of that same property.
 */
#include "tools/npq-cert/cert_text.h"

#include <algorithm>

#include "certs/encodings.h"
#include "tools/npq-cert/text.h"

namespace npqcert {

std::string X500Name(const CERT_NAME_BLOB& name) {
    constexpr DWORD kStyle = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;
    CERT_NAME_BLOB blob = name;
    // The first call, without a buffer, returns the length in UTF-16 units including the
    // terminator, so 1 or less means an empty name.
    const DWORD size = CertNameToStrW(X509_ASN_ENCODING, &blob, kStyle, nullptr, 0);
    if (size <= 1) return {};
    std::u16string text(size, u'\0');
    CertNameToStrW(X509_ASN_ENCODING, &blob, kStyle, text.data(), size);
    // Drops the terminator counted in size.
    text.resize(size - 1);
    return Narrow(text);
}

std::string Thumbprint(PCCERT_CONTEXT cert) {
    // A SHA-1 hash is 20 bytes, so the fixed buffer fits; Hex gets the size the call reports.
    BYTE hash[20] = {};
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return {};
    return Hex(hash, size);
}

std::string SerialNumber(const CERT_INFO& info) {
    // Stored least significant byte first, with the sign byte DER needs for a high first bit.
    DWORD size = info.SerialNumber.cbData;
    const BYTE* data = info.SerialNumber.pbData;
    while (size > 1 && data[size - 1] == 0) --size;
    // Size is 0 only when the blob itself is empty, which prints as "00".
    return size ? Hex(data, size, true) : "00";
}

std::string Validity(const CERT_INFO& info) {
    std::string text = FormatFileTime(info.NotBefore) + ".." + FormatFileTime(info.NotAfter);
    // The copy gives the call the non-const pointer it takes; a null time means the current time.
    CERT_INFO copy = info;
    // Negative means before NotBefore, positive means after NotAfter, zero means valid now.
    const LONG position = CertVerifyTimeValidity(nullptr, &copy);
    if (position < 0) text += " (not yet valid)";
    if (position > 0) text += " (expired)";
    return text;
}

const char* KeySpecName(DWORD keySpec) {
    switch (keySpec) {
        case AT_KEYEXCHANGE: return "exchange";
        case AT_SIGNATURE: return "signature";
        default: return "unknown";
    }
}

std::string CertificateLine(PCCERT_CONTEXT cert) {
    const CERT_INFO& info = *cert->pCertInfo;
    std::string line = Thumbprint(cert);
    line += "\tsubject=" + X500Name(info.Subject);
    line += "\tissuer=" + X500Name(info.Issuer);
    line += "\tserial=" + SerialNumber(info);
    line += "\tvalid=" + Validity(info);

    KeyLink link;
    if (KeyLinkOf(cert, &link)) {
        line += "\tprovider=" + link.provider;
        line += "\tcontainer=" + link.container;
        line += std::string("\tkeyspec=") + KeySpecName(link.keySpec);
    }
    return line;
}

bool KeyLinkOf(PCCERT_CONTEXT cert, KeyLink* link) {
    DWORD size = 0;
    // The first call only asks for the size; a zero size counts as no property.
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) || !size) return false;
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) return false;
    // The name pointers in the record are read while buffer is still alive, and narrowed copies go
    // into link.
    const auto* prov = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    link->provider = Narrow(prov->pwszProvName);
    link->container = Narrow(prov->pwszContainerName);
    link->keySpec = prov->dwKeySpec;
    return true;
}

BOOL LinkToKey(PCCERT_CONTEXT cert, const std::u16string& provider, const std::u16string& container, DWORD keySpec) {
    // Copies give the record's fields the non-const pointers they need.
    std::u16string containerName = container;
    std::u16string providerName = provider;
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = containerName.data();
    info.pwszProvName = providerName.data();
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = keySpec;
    return CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
}

std::string PemText(PCCERT_CONTEXT cert) {
    LPSTR base64 = nullptr;
    int length = 0;
    if (FAILED(Base64EncodeEx(cert->pbCertEncoded, static_cast<int>(cert->cbCertEncoded), BASE64_FLAG_NOCRLF,
                              &base64, &length)))
        return {};
    std::string text = "-----BEGIN CERTIFICATE-----\n";
    // BASE64_FLAG_NOCRLF yields one unbroken line, which this cuts into 64-character lines: a
    // length of 130 gives 64, 64 and 2.
    for (int at = 0; at < length; at += 64) {
        text.append(base64 + at, static_cast<std::size_t>(std::min(64, length - at)));
        text += '\n';
    }
    text += "-----END CERTIFICATE-----\n";
    delete[] base64;
    return text;
}

}  // namespace npqcert
