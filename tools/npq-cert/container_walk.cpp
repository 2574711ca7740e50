/*
 * Wraps two provider queries that each need a size call and then a fill call. ContainerNames
 * collects every container name before it returns, and KeyCertificate turns a key's stored DER
 * certificate into an owned certificate context.
 */
#include "tools/npq-cert/container_walk.h"

#include <algorithm>

#include "tools/npq-cert/report.h"

namespace npqcert {

HRESULT ContainerNames(HCRYPTPROV context, std::vector<std::string>* names) {
    names->clear();
    DWORD longest = 0;
    // With CRYPT_FIRST and no buffer the call reports the longest name's length, so one buffer
    // fits every name.
    if (!CryptGetProvParam(context, PP_ENUMCONTAINERS, nullptr, &longest, CRYPT_FIRST)) return LastErrorCode();
    // The extra byte and the zero fill keep each name terminated even when the provider writes
    // none.
    std::vector<BYTE> buffer(longest + 1);
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        DWORD size = static_cast<DWORD>(buffer.size());
        std::fill(buffer.begin(), buffer.end(), 0);
        if (!CryptGetProvParam(context, PP_ENUMCONTAINERS, buffer.data(), &size, flags))
            return GetLastError() == ERROR_NO_MORE_ITEMS ? S_OK : LastErrorCode();
        names->emplace_back(reinterpret_cast<const char*>(buffer.data()));
    }
}

CertificateHandle KeyCertificate(HCRYPTKEY key) {
    DWORD size = 0;
    if (!CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0) || size == 0) return {};
    std::vector<BYTE> der(size);
    if (!CryptGetKeyParam(key, KP_CERTIFICATE, der.data(), &size, 0)) return {};
    return CertificateHandle(
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size));
}

}  // namespace npqcert
