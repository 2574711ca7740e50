#include "providers/pkcs11/token_login.h"

#include "pal/wincrypt_base.h"
#include "providers/pkcs11/token_errors.h"
#include "providers/pkcs11/token_host.h"
#include "providers/soft/secret_bytes.h"

namespace npq::pkcs11 {
namespace {

// PINs longer than this are refused by the host (ERROR_MORE_DATA) before they reach the token.
constexpr uint32_t kPinCapacity = 256;

uint32_t PromptFlags(CK_FLAGS tokenFlags, bool retry) {
    uint32_t flags = retry ? NPQ_PIN_PROMPT_RETRY : 0;
    if (tokenFlags & CKF_USER_PIN_COUNT_LOW) flags |= NPQ_PIN_PROMPT_FEW_TRIES;
    if (tokenFlags & CKF_USER_PIN_FINAL_TRY) flags |= NPQ_PIN_PROMPT_FINAL_TRY;
    return flags;
}

struct PinPadLogin {
    TokenSession* session;
    CK_USER_TYPE userType;
    CK_RV rv = CKR_OK;
};

uint32_t LogInOnPinPad(void* arg) {
    auto* work = static_cast<PinPadLogin*>(arg);
    work->rv = work->session->F()->C_Login(work->session->Handle(), work->userType, nullptr, 0);
    return ERROR_SUCCESS;
}

// One try: the PIN from the host (or the reader) handed to C_Login. *rv is the token's answer when
// the try reached the token; otherwise the status says why not.
DWORD TryLogIn(TokenSession& session, CK_USER_TYPE userType, const NPQ_PROVIDER_HOST& host,
               const NPQ_PIN_PROMPT& prompt, bool pinPad, CK_RV* rv) {
    if (pinPad) {
        PinPadLogin work{&session, userType};
        DWORD status = host.WithPinPadNotice(&prompt, LogInOnPinPad, &work);
        if (status != ERROR_SUCCESS) return status;
        *rv = work.rv;
        return ERROR_SUCCESS;
    }
    npq::soft::SecretBytes pin(kPinCapacity);
    uint32_t size = kPinCapacity;
    if (DWORD status = host.AskPin(&prompt, reinterpret_cast<char*>(pin.data()), &size)) return status;
    if (size > kPinCapacity) return static_cast<DWORD>(NTE_FAIL);
    *rv = session.F()->C_Login(session.Handle(), userType, pin.data(), size);
    return ERROR_SUCCESS;  // pin is wiped as it goes out of scope
}

}  // namespace

CK_RV LoggedIn(TokenSession& session, bool* loggedIn) {
    CK_SESSION_INFO info{};
    CK_RV rv = session.F()->C_GetSessionInfo(session.Handle(), &info);
    *loggedIn = rv == CKR_OK && (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS);
    return rv;
}

DWORD LogIn(TokenSession& session, CK_USER_TYPE userType, const LoginPrompt& prompt) {
    struct LoggingInMark {
        TokenSession& session;
        explicit LoggingInMark(TokenSession& s) : session(s) { session.SetLoggingIn(true); }
        ~LoggingInMark() { session.SetLoggingIn(false); }
    } mark(session);
    bool retry = false;
    for (;;) {
        // Read afresh at each try: the token counts the wrong PINs down.
        CK_TOKEN_INFO token{};
        if (CK_RV rv = session.F()->C_GetTokenInfo(session.Slot(), &token); rv != CKR_OK) return StatusOf(rv);
        if (token.flags & CKF_USER_PIN_LOCKED) return kPinBlocked;
        const NPQ_PROVIDER_HOST* host = prompt.silent ? nullptr : TokenHost();
        if (!host) return kSilentContext;
        const NPQ_PIN_PROMPT ask{sizeof(NPQ_PIN_PROMPT), PromptFlags(token.flags, retry), prompt.tokenLabel.c_str(),
                                 prompt.certificateName.c_str()};
        CK_RV rv = CKR_OK;
        const bool pinPad = (token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
        DWORD status = TryLogIn(session, userType, *host, ask, pinPad, &rv);
        if (status == kHostCancelled) return kCancelledByUser;
        if (status == ERROR_MORE_DATA) rv = CKR_PIN_INCORRECT;  // longer than any PIN: asked again
        else if (status != ERROR_SUCCESS) return status;
        if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
            session.NoteUse();
            return ERROR_SUCCESS;
        }
        if (rv != CKR_PIN_INCORRECT) return StatusOf(rv);
        // The reader's window offers no way out, and a token that never locks would keep the
        // person at the reader for good: a wrong PIN there ends the call.
        if (pinPad) return kWrongPin;
        retry = true;
    }
}

void LogOut(TokenSession& session) {
    session.F()->C_Logout(session.Handle());  // CKR_USER_NOT_LOGGED_IN or a gone token: nothing to end
    for (auto& [id, container] : session.Containers()) container.privateKey = CK_INVALID_HANDLE;
}

bool LoginOutlived(const TokenSession& session) {
    const LoginPolicy& policy = session.Policy();
    return policy.everySignature || std::chrono::steady_clock::now() - session.LastUse() >= policy.idle;
}

void LogOutEverywhere() {
    for (const std::shared_ptr<TokenSession>& session : OpenSessions()) {
        std::lock_guard<std::recursive_mutex> guard(session->Lock());
        if (session->Usable() && !session->LoggingIn()) LogOut(*session);
    }
}

}  // namespace npq::pkcs11
