// How npq-cert shows a certificate.
#pragma once

#include <string>
#include <vector>

#include "pal/wincrypt_cert.h"

namespace npqcert {

// The name in the X.500 form the module shows (CN=..., O=..., C=CN: most specific first, no
// quoting).
std::string X500Name(const CERT_NAME_BLOB& name);
// The SHA-1 thumbprint in upper-case hex; empty when it cannot be computed.
std::string Thumbprint(PCCERT_CONTEXT cert);
// The serial number as usually printed: most significant byte first, without a sign byte.
std::string SerialNumber(const CERT_INFO& info);
// "FROM..TO", followed by " (expired)" or " (not yet valid)" when now is outside.
std::string Validity(const CERT_INFO& info);
// The list line: thumbprint, then tab-separated subject=, issuer=, serial=, valid= and, when the
// certificate carries a key-provider property, provider=, container= and keyspec=.
std::string CertificateLine(PCCERT_CONTEXT cert);
// The certificate as PEM text with 64-column lines.
std::string PemText(PCCERT_CONTEXT cert);
const char* KeySpecName(DWORD keySpec);

// The certificate's key-provider property: its provider and container; false when it has none.
struct KeyLink {
    std::string provider;
    std::string container;
    DWORD keySpec = 0;
};
bool KeyLinkOf(PCCERT_CONTEXT cert, KeyLink* link);
// Sets the key-provider property (PROV_RSA_FULL) of a certificate in a store; FALSE with the last
// error when it cannot be set.
BOOL LinkToKey(PCCERT_CONTEXT cert, const std::u16string& provider, const std::u16string& container, DWORD keySpec);

}  // namespace npqcert
