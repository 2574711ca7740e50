// One session per token for the whole process, shared by every context that uses the token and
// kept while the token stays: opening a session (and logging in on it) is what a token is slow at.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "providers/pkcs11/token_modules.h"

namespace npq::pkcs11 {

class TokenSession {
public:
    TokenSession(const TokenModule* module, CK_SLOT_ID slot, CK_SESSION_HANDLE handle, std::string identity)
        : module_(module), slot_(slot), handle_(handle), identity_(std::move(identity)) {}

    // Held for every use of the session: a PKCS#11 session serves one call at a time.
    std::mutex& Lock() { return lock_; }
    CK_FUNCTION_LIST* F() const { return module_->functions; }
    const TokenModule& Module() const { return *module_; }
    CK_SLOT_ID Slot() const { return slot_; }
    CK_SESSION_HANDLE Handle() const { return handle_; }
    const std::string& Identity() const { return identity_; }
    // False once dropped: whoever holds it looks the token up again.
    bool Usable() const { return usable_; }

private:
    friend void DropSession(TokenSession& session);
    std::mutex lock_;
    const TokenModule* module_;
    CK_SLOT_ID slot_;
    CK_SESSION_HANDLE handle_;
    std::string identity_;
    std::atomic<bool> usable_{true};
};

// What names a token across slots and processes: its manufacturer and serial number.
std::string TokenIdentity(const CK_TOKEN_INFO& token);

// The session of the token in the module's slot, opened (read-only) when the process has none.
// A session of the same token in another slot (the token moved to another reader) is dropped.
// Returns CKR_OK or the module's result.
CK_RV SessionOf(const TokenModule& module, CK_SLOT_ID slot, const CK_TOKEN_INFO& token,
                std::shared_ptr<TokenSession>* out);

// Forgets a session after a result that made it unusable, and closes it. Under session.Lock().
void DropSession(TokenSession& session);

// The sessions open now, so that a token is found again without walking every slot.
std::vector<std::shared_ptr<TokenSession>> OpenSessions();

}  // namespace npq::pkcs11
