// Logging in to a token when signing needs it, with the PIN asked of the person through the host.
#pragma once

#include <string>

#include "providers/pkcs11/token_sessions.h"

namespace npq::pkcs11 {

struct LoginPrompt {
    std::string tokenLabel;
    std::string certificateName;
    bool silent = false;  // CRYPT_SILENT: never ask
};

// Whether the session's user is logged in; a session that no longer answers gives its result, so
// that nobody is asked for a PIN for a dead session.
CK_RV LoggedIn(TokenSession& session, bool* loggedIn);

// Logs in as userType (CKU_USER, or CKU_CONTEXT_SPECIFIC for a key that wants its PIN each time).
// A locked PIN fails at once (SCARD_W_CHV_BLOCKED) without asking; a silent prompt or a process
// without services fails with NTE_SILENT_CONTEXT; a wrong PIN is asked for again, saying so;
// a reader with its own PIN pad gets the host's notice while the reader takes the PIN.
// Cancelling is SCARD_W_CANCELLED_BY_USER. The PIN is wiped on every path. Under session.Lock();
// the session is marked LoggingIn() meanwhile.
DWORD LogIn(TokenSession& session, CK_USER_TYPE userType, const LoginPrompt& prompt);

// Ends the token's login in this process (C_Logout) and forgets the private key handles the
// session found, which a token may hide again. Under session.Lock().
void LogOut(TokenSession& session);

// Whether a login on the session has lasted as long as its policy lets it: always for a policy of
// a PIN for every signature, else once the idle time since the last login or signature is over.
bool LoginOutlived(const TokenSession& session);

// Ends the login of every token in this process whose login no person is waiting on: the page
// objects that used them are gone.
void LogOutEverywhere();

}  // namespace npq::pkcs11
