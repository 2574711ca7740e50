#include "providers/pkcs11/token_sessions.h"

#include <map>

#include "providers/pkcs11/token_uri.h"

namespace npq::pkcs11 {
namespace {

struct SessionTable {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<TokenSession>> byIdentity;
};

SessionTable& Sessions() {
    static auto* table = new SessionTable;  // never destroyed, like the modules whose sessions it holds
    return *table;
}

}  // namespace

std::string TokenIdentity(const CK_TOKEN_INFO& token) {
    return TrimmedField(token.manufacturerID) + '\n' + TrimmedField(token.serialNumber);
}

CK_RV SessionOf(const TokenModule& module, CK_SLOT_ID slot, const CK_TOKEN_INFO& token,
                std::shared_ptr<TokenSession>* out) {
    const std::string identity = TokenIdentity(token);
    SessionTable& table = Sessions();
    std::shared_ptr<TokenSession> moved;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.byIdentity.find(identity);
        if (found != table.byIdentity.end()) {
            if (found->second->Usable() && &found->second->Module() == &module && found->second->Slot() == slot) {
                *out = found->second;
                return CKR_OK;
            }
            moved = found->second;
            table.byIdentity.erase(found);
        }
    }
    if (moved) {
        std::lock_guard<std::recursive_mutex> guard(moved->Lock());
        if (moved->Usable()) DropSession(*moved);
    }
    CK_SLOT_INFO slotInfo{};
    if (CK_RV rv = module.functions->C_GetSlotInfo(slot, &slotInfo); rv != CKR_OK) return rv;
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    CK_RV rv = module.functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle);
    if (rv != CKR_OK) return rv;
    auto session = std::make_shared<TokenSession>(&module, slot, handle, slotInfo, token, identity);
    std::lock_guard<std::mutex> guard(table.lock);
    auto [at, inserted] = table.byIdentity.emplace(identity, session);
    if (!inserted) {  // another thread opened one meanwhile: use that one
        module.functions->C_CloseSession(handle);
        *out = at->second;
        return CKR_OK;
    }
    *out = std::move(session);
    return CKR_OK;
}

void DropSession(TokenSession& session) {
    session.usable_ = false;
    session.F()->C_CloseSession(session.handle_);  // fails quietly when the token is gone
    SessionTable& table = Sessions();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.byIdentity.find(session.identity_);
    if (found != table.byIdentity.end() && found->second.get() == &session) table.byIdentity.erase(found);
}

std::vector<std::shared_ptr<TokenSession>> OpenSessions() {
    SessionTable& table = Sessions();
    std::lock_guard<std::mutex> guard(table.lock);
    std::vector<std::shared_ptr<TokenSession>> open;
    for (auto& [identity, session] : table.byIdentity) open.push_back(session);
    return open;
}

}  // namespace npq::pkcs11
