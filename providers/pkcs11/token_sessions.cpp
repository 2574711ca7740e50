/*
 * Keeps one process-wide table of token sessions, keyed by module and slot. SessionOf hands a
 * caller the session for its token; when the slot now shows a different token, it drops the old
 * session. It looks the slot up under the table lock but opens any new session only after
 * releasing that lock. DropSession closes a session once and takes it out of the table.
 * OpenSessions copies the table so callers can walk it without the lock, and WithOwnSession runs
 * one read on a short-lived session for the same slot.
 */
#include "providers/pkcs11/token_sessions.h"

#include <map>

#include "providers/pkcs11/token_uri.h"

namespace npq::pkcs11 {
namespace {

// Module order (the modules stay in one vector for the process), then slot.
using SlotKey = std::pair<const TokenModule*, CK_SLOT_ID>;

// The mutex guards only the map; each use of a session is guarded by that session's own Lock().
struct SessionTable {
    std::mutex lock;
    std::map<SlotKey, std::shared_ptr<TokenSession>> bySlot;
};

SessionTable& Sessions() {
    static auto* table = new SessionTable;  // never destroyed, like the modules whose sessions it holds
    return *table;
}

}  // namespace

// Each field has its trailing padding trimmed before joining, so the same token read twice gives
// the same string.
std::string TokenIdentity(const CK_TOKEN_INFO& token) {
    return TrimmedField(token.manufacturerID) + '\n' + TrimmedField(token.model) + '\n' +
           TrimmedField(token.serialNumber) + '\n' + TrimmedField(token.label);
}

CK_RV SessionOf(const TokenModule& module, CK_SLOT_ID slot, const CK_TOKEN_INFO& token,
                std::shared_ptr<TokenSession>* out) {
    const std::string identity = TokenIdentity(token);
    const SlotKey key{&module, slot};
    SessionTable& table = Sessions();
    std::shared_ptr<TokenSession> replaced;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.bySlot.find(key);
        if (found != table.bySlot.end()) {
            // A stored session is reused only while it is not dropped and the slot still shows the
            // same token; otherwise it is taken out of the map here and closed below.
            if (found->second->Usable() && found->second->Identity() == identity) {
                *out = found->second;
                return CKR_OK;
            }
            replaced = found->second;
            table.bySlot.erase(found);
        }
    }
    // This is dropped after the table lock is released: DropSession takes that lock itself, and a
    // std::mutex taken twice on one thread deadlocks.
    if (replaced) {  // another token in the slot now: the one before has left
        std::lock_guard<std::recursive_mutex> guard(replaced->Lock());
        DropSession(*replaced);
    }
    CK_SLOT_INFO slotInfo{};
    if (CK_RV rv = module.functions->C_GetSlotInfo(slot, &slotInfo); rv != CKR_OK) return rv;
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    CK_RV rv = module.functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle);
    if (rv != CKR_OK) return rv;
    auto session = std::make_shared<TokenSession>(&module, slot, handle, slotInfo, token, identity);
    session->SetPolicy(ConfiguredLoginPolicy());
    std::lock_guard<std::mutex> guard(table.lock);
    auto [at, inserted] = table.bySlot.emplace(key, session);
    if (!inserted) {  // another thread opened one meanwhile: use that one
        module.functions->C_CloseSession(handle);
        *out = at->second;
        return CKR_OK;
    }
    *out = std::move(session);
    return CKR_OK;
}

void DropSession(TokenSession& session) {
    if (!session.usable_.exchange(false)) return;
    session.F()->C_CloseSession(session.handle_);  // fails quietly when the token is gone
    SessionTable& table = Sessions();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.bySlot.find(SlotKey{session.module_, session.slot_});
    // The entry is erased only when it is this session, because SessionOf may already have put a
    // newer session under the same slot key.
    if (found != table.bySlot.end() && found->second.get() == &session) table.bySlot.erase(found);
}

std::vector<std::shared_ptr<TokenSession>> OpenSessions() {
    SessionTable& table = Sessions();
    std::lock_guard<std::mutex> guard(table.lock);
    std::vector<std::shared_ptr<TokenSession>> open;
    for (auto& [key, session] : table.bySlot) open.push_back(session);
    return open;
}

CK_RV WithOwnSession(const TokenSession& shared, const std::function<CK_RV(TokenSession&)>& read) {
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    if (CK_RV rv = shared.F()->C_OpenSession(shared.Slot(), CKF_SERIAL_SESSION, nullptr, nullptr, &handle); rv != CKR_OK)
        return rv;
    TokenSession own(&shared.Module(), shared.Slot(), handle, shared.SlotInfo(), shared.TokenInfo(), shared.Identity());
    const CK_RV rv = read(own);
    shared.F()->C_CloseSession(handle);
    return rv;
}

}  // namespace npq::pkcs11
