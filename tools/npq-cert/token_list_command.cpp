// npq-cert token list: the token walk of the token provider, printed.
#include <cstdio>

#include "pal/wincrypt_cert.h"
#include "providers/pkcs11/token_walk.h"
#include "tools/npq-cert/cert_text.h"
#include "tools/npq-cert/report.h"
#include "tools/npq-cert/token_commands.h"

namespace npqcert {
namespace {

// Parses the DER bytes only to read the subject; empty or malformed bytes give a placeholder, so
// one bad certificate does not stop the listing.
std::string Subject(const std::vector<unsigned char>& der) {
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                       static_cast<DWORD>(der.size()));
    if (!cert) return "(no readable certificate)";
    std::string subject = X500Name(cert->pCertInfo->Subject);
    // The subject is already copied into a string, so the context can be freed before returning.
    CertFreeCertificateContext(cert);
    return subject;
}

}  // namespace

int CommandTokenList() {
    using namespace npq::pkcs11;
    std::vector<TokenView> tokens;
    // A nonzero status from the walk ends the command with FailCode's exit code, and nothing is
    // printed.
    if (DWORD err = WalkTokens(&tokens)) return FailCode("cannot load any PKCS#11 module", static_cast<HRESULT>(err));
    for (const TokenView& token : tokens) {
        // A slot's blank token (SoftHSM always offers one) has no label worth quoting.
        if (token.tokenInfo.flags & CKF_TOKEN_INITIALIZED)
            std::printf("token \"%s\"\n", TrimmedField(token.tokenInfo.label).c_str());
        else
            std::printf("token (not initialised)\n");
        std::printf("  module: %s\n", token.module->path.c_str());
        std::printf("  slot %lu: %s [%s]\n", static_cast<unsigned long>(token.slot),
                    TrimmedField(token.slotInfo.slotDescription).c_str(), SlotFlagsText(token.slotInfo.flags).c_str());
        std::printf("  manufacturer: %s, model: %s, serial: %s\n", TrimmedField(token.tokenInfo.manufacturerID).c_str(),
                    TrimmedField(token.tokenInfo.model).c_str(), TrimmedField(token.tokenInfo.serialNumber).c_str());
        std::printf("  token flags: %s\n", TokenFlagsText(token.tokenInfo.flags).c_str());
        // Every container is printed, even one whose certificate bytes do not parse.
        for (const TokenContainer& container : token.containers)
            std::printf("  container %s\n    subject: %s\n", container.uri.c_str(), Subject(container.certificate).c_str());
    }
    // Once the walk succeeds the result is success, even when no token was found and nothing was
    // printed.
    return kExitOk;
}

}  // namespace npqcert
