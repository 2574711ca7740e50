// A context of the token provider: a container named by its URI, or a verification context that
// walks the containers of every token.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "providers/pkcs11/token_login.h"
#include "providers/pkcs11/token_signature.h"
#include "providers/pkcs11/token_uri.h"
#include "providers/soft/ossl.h"

namespace npq::pkcs11 {

struct TokenContext {
    std::string provider;
    std::string container;  // empty for a verification context
    bool silent = false;    // CRYPT_SILENT

    // A verification context's container walk, taken afresh at each CRYPT_FIRST.
    std::vector<std::string> walk;
    std::size_t walkNext = 0;
    bool walkFromSizeQuery = false;  // the CRYPT_FIRST size query just took it

    // A container's certificate and key, read from public objects when it was acquired.
    std::unique_ptr<ContainerUri> uri;
    npq::soft::Bytes certificate;
    npq::soft::EvpPkeyPtr publicKey;
    KeyKind kind = KeyKind::Other;
    DWORD implementationType = 0;
    LoginPrompt prompt;
    std::shared_ptr<TokenSession> session;

    bool Verify() const { return container.empty(); }
};

// Fills a container context from its name: the token it names (SCARD_E_NO_SMARTCARD when none
// is present), its certificate and public key (NTE_BAD_KEYSET when the token has no such
// container). No PIN is asked.
DWORD OpenContainer(TokenContext& ctx);

// Runs op with the context's token session, under its lock. After a result that means the token
// or the session went away, the session is dropped, the token looked up again by its serial and
// op run once more; then SCARD_W_REMOVED_CARD.
DWORD WithToken(TokenContext& ctx, const std::function<DWORD(TokenSession&)>& op);

// Signs the request with the container's private key, logging in first when the token wants it
// and again for a key that wants its PIN for each signature. The signature most significant byte
// first. ERROR_BUSY while a login on the token's session waits for the person.
DWORD SignWithToken(TokenContext& ctx, const SignatureRequest& request, npq::soft::Bytes* signature);

}  // namespace npq::pkcs11
