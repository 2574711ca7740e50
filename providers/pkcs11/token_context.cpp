#include "providers/pkcs11/token_context.h"

#include <openssl/x509.h>

#include <algorithm>

#include "pal/wincrypt_prov.h"
#include "providers/pkcs11/token_errors.h"
#include "providers/pkcs11/token_objects.h"
#include "providers/pkcs11/token_walk.h"

namespace npq::pkcs11 {
namespace {

using npq::soft::Bytes;

// The session of the token the URI names: one open already while its slot still holds a token and
// the session still answers (a reader reports a card taken out in its slot, and a card put in its
// place ends the sessions of the one before; both questions cost a token nothing, where asking the
// token about itself can cost it more than the rest of opening a context), else a fresh walk of the
// slots. A token that is gone without its module noticing is found out by the next operation.
DWORD FindTokenSession(const ContainerUri& uri, std::shared_ptr<TokenSession>* out) {
    for (std::shared_ptr<TokenSession>& open : OpenSessions()) {
        if (!open->Usable() || !uri.Names(open->TokenInfo())) continue;
        CK_SLOT_INFO slot{};
        CK_SESSION_INFO session{};
        bool answers = false;
        {
            std::lock_guard<std::recursive_mutex> guard(open->Lock());
            if (!open->Usable()) continue;
            answers = open->F()->C_GetSlotInfo(open->Slot(), &slot) == CKR_OK && (slot.flags & CKF_TOKEN_PRESENT) &&
                      open->F()->C_GetSessionInfo(open->Handle(), &session) == CKR_OK;
            // Its token has left the slot, or the session has ended with it: nothing will use it again.
            if (!answers) DropSession(*open);
        }
        if (answers) {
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

// What a context needs of its certificate. The module opens a context for every signature, and
// parsing the certificate costs more than the rest of opening it, so the last few are kept by their
// bytes: the same bytes always give the same answer.
struct ParsedCertificate {
    Bytes der;
    npq::soft::EvpPkeyPtr publicKey;
    std::string commonName;
};
using ParsedCertificates = npq::soft::RecentEntries<ParsedCertificate>;

// The certificate's public key and common name; false for bytes that are no certificate.
bool ParseCertificate(const Bytes& der, npq::soft::EvpPkeyPtr* publicKey, std::string* commonName) {
    ParsedCertificates& parsed = ParsedCertificates::Instance();
    std::lock_guard<std::mutex> lock(parsed.lock);
    for (ParsedCertificate& entry : parsed.entries) {
        if (entry.publicKey && entry.der == der && EVP_PKEY_up_ref(entry.publicKey.get()) == 1) {
            publicKey->reset(entry.publicKey.get());
            *commonName = entry.commonName;
            return true;
        }
    }
    const unsigned char* p = der.data();
    npq::soft::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return false;
    npq::soft::EvpPkeyPtr key(X509_get_pubkey(cert.get()));
    if (!key || EVP_PKEY_up_ref(key.get()) != 1) return false;
    ParsedCertificate& entry = parsed.Reuse();
    entry.der = der;
    entry.publicKey.reset(key.get());
    entry.commonName = CommonNameOf(cert.get());
    *commonName = entry.commonName;
    *publicKey = std::move(key);
    return true;
}

bool HashingInstead(CK_RV rv, const SignatureRequest& request) {
    return request.hashingMechanism != 0 && (rv == CKR_MECHANISM_INVALID || rv == CKR_KEY_FUNCTION_NOT_PERMITTED);
}

DWORD SignOnce(TokenSession& session, TokenContext& ctx, const SignatureRequest& request, Bytes* signature) {
    // Page script run by the loop of a login that waits for the person may sign too: it would log
    // in over the waiting login, or begin an operation inside the waiting one's.
    if (session.LoggingIn()) return ERROR_BUSY;
    CK_FUNCTION_LIST* f = session.F();
    bool loggedIn = false;
    if (CK_RV rv = LoggedIn(session, &loggedIn); rv != CKR_OK) return StatusOf(rv);
    if (loggedIn && LoginOutlived(session)) {
        LogOut(session);
        loggedIn = false;
    }
    // A token that does not say it wants a login may still keep its keys private, or refuse to
    // sign before one: it is logged in to when it shows that, once.
    const auto logInOnce = [&]() -> DWORD {
        if (loggedIn) return ERROR_SUCCESS;
        loggedIn = true;
        return LogIn(session, CKU_USER, ctx.prompt);
    };
    if (session.TokenInfo().flags & CKF_LOGIN_REQUIRED) {
        if (DWORD err = logInOnce()) return err;
    }
    ContainerObjects* container = nullptr;
    if (CK_RV rv = OpenedContainer(session, ctx.uri->Id(), &container); rv != CKR_OK) return StatusOf(rv);
    if (!container) return static_cast<DWORD>(NTE_BAD_KEYSET);
    if (CK_RV rv = FindPrivateKey(session, ctx.uri->Id(), *container); rv != CKR_OK) return StatusOf(rv);
    if (container->privateKey == CK_INVALID_HANDLE && !loggedIn) {
        if (DWORD err = logInOnce()) return err;
        if (CK_RV rv = FindPrivateKey(session, ctx.uri->Id(), *container); rv != CKR_OK) return StatusOf(rv);
    }
    if (container->privateKey == CK_INVALID_HANDLE) return static_cast<DWORD>(NTE_BAD_KEYSET);
    if (!container->canSign) return static_cast<DWORD>(NTE_BAD_KEY);

    CK_MECHANISM mechanism{request.mechanism, nullptr, 0};
    const Bytes* toSign = &request.input;
    CK_RV rv = f->C_SignInit(session.Handle(), &mechanism, container->privateKey);
    if (rv == CKR_USER_NOT_LOGGED_IN) {
        // The session's state said logged in, or the token never said it wanted a login.
        loggedIn = false;
        if (DWORD err = logInOnce()) return err;
        rv = f->C_SignInit(session.Handle(), &mechanism, container->privateKey);
    }
    if (HashingInstead(rv, request)) {  // a key that allows only mechanisms that hash on the token
        mechanism.mechanism = request.hashingMechanism;
        toSign = &request.data;
        rv = f->C_SignInit(session.Handle(), &mechanism, container->privateKey);
    }
    if (rv != CKR_OK) return StatusOf(rv);
    auto* input = const_cast<unsigned char*>(toSign->data());
    const CK_ULONG inputSize = toSign->size();
    // Room for the signature from the certificate's key, so that one C_Sign usually does.
    signature->assign(std::max<std::size_t>(static_cast<std::size_t>(EVP_PKEY_get_size(ctx.publicKey.get())), 64), 0);
    CK_ULONG size = signature->size();
    if (container->alwaysAuthenticate) {
        if (DWORD err = LogIn(session, CKU_CONTEXT_SPECIFIC, ctx.prompt)) {
            // C_Sign without the key's login fails and so ends the operation SignInit began.
            f->C_Sign(session.Handle(), input, inputSize, signature->data(), &size);
            return err;
        }
    }
    rv = f->C_Sign(session.Handle(), input, inputSize, signature->data(), &size);
    if (rv == CKR_BUFFER_TOO_SMALL) {  // the operation goes on: sign again with the room asked for
        signature->assign(size, 0);
        rv = f->C_Sign(session.Handle(), input, inputSize, signature->data(), &size);
    }
    if (rv != CKR_OK) return StatusOf(rv);
    signature->resize(size);
    session.NoteUse();
    if (LoginOutlived(session)) LogOut(session);  // a PIN for every signature, or no idle time at all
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
        std::lock_guard<std::recursive_mutex> guard(session->Lock());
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
        ctx.certificate.clear();
        ContainerObjects* container = nullptr;
        // While a login on the session waits (page script run by the PIN dialog's loop), a
        // container not read before is read through a session of its own, as the walk does.
        const CK_RV rv = session.LoggingIn() && !session.Containers().count(ctx.uri->Id())
                             ? WithOwnSession(session,
                                              [&](TokenSession& own) {
                                                  ContainerObjects* read = nullptr;
                                                  const CK_RV result = OpenedContainer(own, ctx.uri->Id(), &read);
                                                  if (read) ctx.certificate = read->certificate;
                                                  return result;
                                              })
                             : OpenedContainer(session, ctx.uri->Id(), &container);
        if (rv != CKR_OK) return StatusOf(rv);
        if (container) ctx.certificate = container->certificate;
        ctx.implementationType = ImplementationType(session.SlotInfo());
        ctx.prompt.tokenLabel = TrimmedField(session.TokenInfo().label);
        return ERROR_SUCCESS;
    });
    // A token that is not there while the container is opened was never in use: there is none.
    if (err == kRemovedCard) err = kNoSmartCard;
    if (err != ERROR_SUCCESS) return err;
    if (ctx.certificate.empty()) return static_cast<DWORD>(NTE_BAD_KEYSET);
    if (!ParseCertificate(ctx.certificate, &ctx.publicKey, &ctx.prompt.certificateName))
        return static_cast<DWORD>(NTE_BAD_KEYSET);
    ctx.kind = KindOf(ctx.publicKey.get());
    ctx.prompt.silent = ctx.silent;
    return ERROR_SUCCESS;
}

DWORD SignWithToken(TokenContext& ctx, const SignatureRequest& request, Bytes* signature) {
    return WithToken(ctx, [&](TokenSession& session) { return SignOnce(session, ctx, request, signature); });
}

}  // namespace npq::pkcs11
