#include "providers/pkcs11/token_context.h"

#include <openssl/x509.h>

#include "pal/wincrypt_prov.h"
#include "providers/pkcs11/token_errors.h"
#include "providers/pkcs11/token_objects.h"
#include "providers/pkcs11/token_walk.h"

namespace npq::pkcs11 {
namespace {

using npq::soft::Bytes;

// The session of the token the URI names: one open already, else a fresh walk of the slots.
DWORD FindTokenSession(const ContainerUri& uri, std::shared_ptr<TokenSession>* out) {
    for (std::shared_ptr<TokenSession>& open : OpenSessions()) {
        CK_TOKEN_INFO token{};
        if (open->Usable() && open->F()->C_GetTokenInfo(open->Slot(), &token) == CKR_OK && uri.Names(token) &&
            TokenIdentity(token) == open->Identity()) {
            *out = std::move(open);
            return ERROR_SUCCESS;
        }
    }
    CK_RV rv = CKR_TOKEN_NOT_PRESENT;
    DWORD err = VisitTokens([&](const TokenModule& module, CK_SLOT_ID slot, const CK_SLOT_INFO&,
                                const CK_TOKEN_INFO& token) {
        if (!uri.Names(token)) return true;
        rv = SessionOf(module, slot, token, out);
        return false;
    });
    if (err != ERROR_SUCCESS) return err;
    if (rv == CKR_TOKEN_NOT_PRESENT) return kNoSmartCard;
    return StatusOf(rv);
}

bool LostTokenStatus(DWORD status) { return status == kRemovedCard || status == kNoSmartCard; }

// After a failure: whether the session's token still answers as itself. A token taken away may
// answer anything at all (SoftHSM whose folder is deleted: CKR_GENERAL_ERROR) until it is asked
// about itself.
bool TokenStillThere(TokenSession& session) {
    CK_TOKEN_INFO token{};
    return session.F()->C_GetTokenInfo(session.Slot(), &token) == CKR_OK && TokenIdentity(token) == session.Identity();
}

// The certificate's subject common name, the name a PIN prompt shows.
std::string CommonNameOf(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0) return {};
    unsigned char* text = nullptr;
    const int size = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (size < 0) return {};
    std::string name(reinterpret_cast<char*>(text), static_cast<std::size_t>(size));
    OPENSSL_free(text);
    return name;
}

DWORD SignOnce(TokenSession& session, TokenContext& ctx, const SignatureRequest& request, Bytes* signature) {
    CK_FUNCTION_LIST* f = session.F();
    CK_TOKEN_INFO token{};
    if (CK_RV rv = f->C_GetTokenInfo(session.Slot(), &token); rv != CKR_OK) return StatusOf(rv);
    bool loggedIn = false;
    if (CK_RV rv = LoggedIn(session, &loggedIn); rv != CKR_OK) return StatusOf(rv);
    if ((token.flags & CKF_LOGIN_REQUIRED) && !loggedIn) {
        if (DWORD err = LogIn(session, CKU_USER, ctx.prompt)) return err;
    }
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    if (CK_RV rv = FindPrivateKey(session, ctx.uri->Id(), &key); rv != CKR_OK) return StatusOf(rv);
    if (key == CK_INVALID_HANDLE) return static_cast<DWORD>(NTE_BAD_KEYSET);
    bool canSign = false;
    bool alwaysAuthenticate = false;
    if (CK_RV rv = ReadFlag(session, key, CKA_SIGN, &canSign); rv != CKR_OK) return StatusOf(rv);
    if (!canSign) return static_cast<DWORD>(NTE_BAD_KEY);
    if (CK_RV rv = ReadFlag(session, key, CKA_ALWAYS_AUTHENTICATE, &alwaysAuthenticate); rv != CKR_OK)
        return StatusOf(rv);

    CK_MECHANISM mechanism{request.mechanism, nullptr, 0};
    if (CK_RV rv = f->C_SignInit(session.Handle(), &mechanism, key); rv != CKR_OK) return StatusOf(rv);
    auto* input = const_cast<unsigned char*>(request.input.data());
    const CK_ULONG inputSize = request.input.size();
    if (alwaysAuthenticate) {
        if (DWORD err = LogIn(session, CKU_CONTEXT_SPECIFIC, ctx.prompt)) {
            // C_Sign without the key's login fails and so ends the operation SignInit began.
            unsigned char ignored[1024];
            CK_ULONG ignoredSize = sizeof(ignored);
            f->C_Sign(session.Handle(), input, inputSize, ignored, &ignoredSize);
            return err;
        }
    }
    CK_ULONG size = 0;
    if (CK_RV rv = f->C_Sign(session.Handle(), input, inputSize, nullptr, &size); rv != CKR_OK) return StatusOf(rv);
    signature->assign(size, 0);
    if (CK_RV rv = f->C_Sign(session.Handle(), input, inputSize, signature->data(), &size); rv != CKR_OK)
        return StatusOf(rv);
    signature->resize(size);
    return ERROR_SUCCESS;
}

}  // namespace

DWORD WithToken(TokenContext& ctx, const std::function<DWORD(TokenSession&)>& op) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ctx.session || !ctx.session->Usable()) {
            ctx.session.reset();
            DWORD err = FindTokenSession(*ctx.uri, &ctx.session);
            if (err == kNoSmartCard && attempt > 0) return kRemovedCard;
            if (err != ERROR_SUCCESS) return err;
        }
        std::shared_ptr<TokenSession> session = ctx.session;
        std::lock_guard<std::mutex> guard(session->Lock());
        if (!session->Usable()) continue;
        const DWORD status = op(*session);
        if (status == ERROR_SUCCESS) return status;
        if (!LostTokenStatus(status) && TokenStillThere(*session)) return status;
        DropSession(*session);
    }
    return kRemovedCard;
}

DWORD OpenContainer(TokenContext& ctx) {
    ctx.uri = ContainerUri::Parse(ctx.container);
    if (!ctx.uri) return static_cast<DWORD>(NTE_BAD_KEYSET);
    DWORD err = WithToken(ctx, [&](TokenSession& session) -> DWORD {
        if (CK_RV rv = ReadContainer(session, ctx.uri->Id(), &ctx.certificate); rv != CKR_OK) return StatusOf(rv);
        CK_SLOT_INFO slot{};
        CK_TOKEN_INFO token{};
        if (CK_RV rv = session.F()->C_GetSlotInfo(session.Slot(), &slot); rv != CKR_OK) return StatusOf(rv);
        if (CK_RV rv = session.F()->C_GetTokenInfo(session.Slot(), &token); rv != CKR_OK) return StatusOf(rv);
        ctx.implementationType = ImplementationType(slot);
        ctx.prompt.tokenLabel = TrimmedField(token.label);
        return ERROR_SUCCESS;
    });
    // A token that is not there while the container is opened was never in use: there is none.
    if (err == kRemovedCard) err = kNoSmartCard;
    if (err != ERROR_SUCCESS) return err;
    if (ctx.certificate.empty()) return static_cast<DWORD>(NTE_BAD_KEYSET);
    const unsigned char* p = ctx.certificate.data();
    npq::soft::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(ctx.certificate.size())));
    if (!cert) return static_cast<DWORD>(NTE_BAD_KEYSET);
    ctx.publicKey.reset(X509_get_pubkey(cert.get()));
    if (!ctx.publicKey) return static_cast<DWORD>(NTE_BAD_KEYSET);
    ctx.kind = KindOf(ctx.publicKey.get());
    ctx.prompt.certificateName = CommonNameOf(cert.get());
    ctx.prompt.silent = ctx.silent;
    return ERROR_SUCCESS;
}

DWORD SignWithToken(TokenContext& ctx, const SignatureRequest& request, Bytes* signature) {
    return WithToken(ctx, [&](TokenSession& session) { return SignOnce(session, ctx, request, signature); });
}

}  // namespace npq::pkcs11
