// One session per token slot of a module for the whole process, shared by every context that uses
// the token there and kept while the token stays: opening a session (and logging in on it) is what
// a token is slow at. Sessions are found by module and slot, never by what the token says of
// itself: one token reachable through two modules, or virtual tokens of one card that share a
// serial number, each keep their own session.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "providers/pkcs11/token_modules.h"
#include "providers/pkcs11/token_settings.h"

namespace npq::pkcs11 {

// What a session has read of one container. Object handles stay valid for the session, so the
// container's objects are looked up once per session (a file-backed token pays file reads for each
// look-up); a handle that went stale fails as CKR_OBJECT_HANDLE_INVALID, which drops the session.
struct ContainerObjects {
    std::vector<unsigned char> certificate;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;  // once visible (private keys: after login)
    bool canSign = false;
    bool alwaysAuthenticate = false;
};

class TokenSession {
public:
    TokenSession(const TokenModule* module, CK_SLOT_ID slot, CK_SESSION_HANDLE handle, const CK_SLOT_INFO& slotInfo,
                 const CK_TOKEN_INFO& tokenInfo, std::string identity)
        : module_(module), slot_(slot), handle_(handle), slotInfo_(slotInfo), tokenInfo_(tokenInfo),
          identity_(std::move(identity)) {}

    // Held for every use of the session: a PKCS#11 session serves one call at a time. It may be
    // taken again on the thread that holds it: a modal PIN dialog runs the page's script in its
    // loop while the signature that asked for the PIN holds the session, and that script may read
    // the same token.
    std::recursive_mutex& Lock() { return lock_; }
    CK_FUNCTION_LIST* F() const { return module_->functions; }
    const TokenModule& Module() const { return *module_; }
    CK_SLOT_ID Slot() const { return slot_; }
    CK_SESSION_HANDLE Handle() const { return handle_; }
    const std::string& Identity() const { return identity_; }
    // The slot and token as they were when the session was opened (the PIN counters excepted, they
    // do not change while a token stays).
    const CK_SLOT_INFO& SlotInfo() const { return slotInfo_; }
    const CK_TOKEN_INFO& TokenInfo() const { return tokenInfo_; }
    // The containers read through this session, by CKA_ID. Under Lock().
    std::map<std::vector<unsigned char>, ContainerObjects>& Containers() { return containers_; }
    // False once dropped: whoever holds it looks the token up again.
    bool Usable() const { return usable_; }
    // True while a login on the session waits for the person (a PIN dialog, a reader's keypad),
    // whose loop may run the page's script on the thread that holds Lock(). Under Lock().
    bool LoggingIn() const { return loggingIn_; }
    void SetLoggingIn(bool loggingIn) { loggingIn_ = loggingIn; }
    // How long a login lasts, as the machine hive said when the session was opened, and when the
    // session last logged in or signed. Under Lock().
    const LoginPolicy& Policy() const { return policy_; }
    void SetPolicy(const LoginPolicy& policy) { policy_ = policy; }
    std::chrono::steady_clock::time_point LastUse() const { return lastUse_; }
    void NoteUse() { lastUse_ = std::chrono::steady_clock::now(); }

private:
    friend void DropSession(TokenSession& session);
    std::recursive_mutex lock_;
    const TokenModule* module_;
    CK_SLOT_ID slot_;
    CK_SESSION_HANDLE handle_;
    CK_SLOT_INFO slotInfo_;
    CK_TOKEN_INFO tokenInfo_;
    std::string identity_;
    std::map<std::vector<unsigned char>, ContainerObjects> containers_;
    std::atomic<bool> usable_{true};
    bool loggingIn_ = false;
    LoginPolicy policy_;
    // From the opening: a login found on the token then is as old as the session for this process.
    std::chrono::steady_clock::time_point lastUse_ = std::chrono::steady_clock::now();
};

// What names a token across slots and processes: the fields of a container name (manufacturer,
// model, serial number and label). Two virtual tokens of one card share a serial, not a label.
std::string TokenIdentity(const CK_TOKEN_INFO& token);

// The session of the token in the module's slot, opened (read-only) when the process has none or
// when the slot holds another token now (the one before has left: its session is dropped).
// Returns CKR_OK or the module's result.
CK_RV SessionOf(const TokenModule& module, CK_SLOT_ID slot, const CK_TOKEN_INFO& token,
                std::shared_ptr<TokenSession>* out);

// Forgets a session after a result that made it unusable, and closes it; a session dropped
// already is left alone (a module may give its handle value to a newer session). Under
// session.Lock().
void DropSession(TokenSession& session);

// The sessions open now, in module and slot order, so that a token is found again without walking
// every slot.
std::vector<std::shared_ptr<TokenSession>> OpenSessions();

// Runs read with a short-lived session of the shared session's token, closed after. For reading
// while a login on the shared session waits for the person: a key's own login comes between
// C_SignInit and C_Sign, and a search for objects on that session would meet the open operation.
// Logging in is the token's, not the session's, so the short-lived session sees what it sees.
CK_RV WithOwnSession(const TokenSession& shared, const std::function<CK_RV(TokenSession&)>& read);

}  // namespace npq::pkcs11
