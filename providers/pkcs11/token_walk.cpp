/*
 * VisitTokens asks every loaded module for its slots that hold a token, reads the slot and token
 * info of each, and hands them to a visitor that can end the walk early. WalkTokens builds on that
 * walk. It keeps one entry per token identity, so a token that several modules reach is listed
 * once. It gets a session for each token and lists the token's containers, trying twice when the
 * token was lost in between. The other functions turn slot and token flags into a CryptoAPI
 * implementation type or into words.
 */
#include "providers/pkcs11/token_walk.h"

#include <set>
#include <utility>

#include "pal/wincrypt_base.h"
#include "providers/pkcs11/token_errors.h"

namespace npq::pkcs11 {
namespace {

// Words come in the order of names, not by bit value, and the result is empty when no listed flag
// is set; CKF_HW_SLOT|CKF_TOKEN_PRESENT gives "token-present hardware-slot".
std::string FlagWords(CK_FLAGS flags, std::initializer_list<std::pair<CK_FLAGS, const char*>> names) {
    std::string text;
    for (const auto& [flag, name] : names) {
        if (!(flags & flag)) continue;
        if (!text.empty()) text += ' ';
        text += name;
    }
    return text;
}

}  // namespace

DWORD VisitTokens(const TokenVisitor& visit) {
    const std::vector<TokenModule>* modules = nullptr;
    if (DWORD err = LoadedModules(&modules)) return err;
    for (const TokenModule& module : *modules) {
        CK_FUNCTION_LIST* f = module.functions;
        std::vector<CK_SLOT_ID> slots;
        CK_ULONG count = 0;
        CK_RV rv;
        do {  // the list may grow between the two calls
            // The first call with no buffer gets the count and the second fills it; if the list
            // grew in between, CKR_BUFFER_TOO_SMALL repeats both calls with the new count.
            if ((rv = f->C_GetSlotList(CK_TRUE, nullptr, &count)) != CKR_OK) break;
            slots.resize(count);
            rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
        } while (rv == CKR_BUFFER_TOO_SMALL);
        // A module whose slot list cannot be read is skipped; the other modules are still visited
        // and the result stays ERROR_SUCCESS.
        if (rv != CKR_OK) continue;
        // The filling call may report fewer slots than were allotted; shrinking keeps the
        // zero-filled tail from being visited as slot ids.
        slots.resize(count);
        for (CK_SLOT_ID slot : slots) {
            CK_SLOT_INFO slotInfo{};
            CK_TOKEN_INFO tokenInfo{};
            if (f->C_GetSlotInfo(slot, &slotInfo) != CKR_OK || !(slotInfo.flags & CKF_TOKEN_PRESENT)) continue;
            if (f->C_GetTokenInfo(slot, &tokenInfo) != CKR_OK) continue;
            // A false from the visitor ends the walk over all remaining modules, not just this
            // one, and still counts as success.
            if (!visit(module, slot, slotInfo, tokenInfo)) return ERROR_SUCCESS;
        }
    }
    return ERROR_SUCCESS;
}

DWORD WalkTokens(std::vector<TokenView>* out) {
    std::set<std::string> listed;
    return VisitTokens([&](const TokenModule& module, CK_SLOT_ID slot, const CK_SLOT_INFO& slotInfo,
                           const CK_TOKEN_INFO& tokenInfo) {
        // A token that a second module reaches too gives the same container names: the first
        // module's is the one a container name finds again.
        if (!listed.insert(TokenIdentity(tokenInfo)).second) return true;
        TokenView view{&module, slot, slotInfo, tokenInfo, {}};
        // Two tries: a session left from a token that was taken out and put back fails once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::shared_ptr<TokenSession> session;
            CK_RV rv = SessionOf(module, slot, tokenInfo, &session);
            if (rv != CKR_OK) {  // a token that takes no session (one not initialised) is shown without containers
                out->push_back(std::move(view));
                return true;
            }
            // The session's lock is held across the usability check, the listing and a possible
            // drop.
            std::lock_guard<std::recursive_mutex> guard(session->Lock());
            if (!session->Usable()) continue;
            // Clearing it keeps a partial list from a failed first attempt out of the second.
            view.containers.clear();
            rv = session->LoggingIn() ? WithOwnSession(*session,
                                                       [&](TokenSession& own) {
                                                           return ListContainers(own, tokenInfo, &view.containers);
                                                       })
                                      : ListContainers(*session, tokenInfo, &view.containers);
            if (rv == CKR_OK) {
                out->push_back(std::move(view));
                return true;
            }
            // Any failure other than a lost token leaves this token out and goes on to the next
            // one; a lost token drops the session so the next attempt opens another.
            if (!LostToken(rv)) return true;
            DropSession(*session);
        }
        // Both attempts failed: the token is left out, but the walk goes on.
        return true;
    });
}

// A slot flagged CKF_HW_SLOT|CKF_REMOVABLE_DEVICE gives CRYPT_IMPL_HARDWARE|CRYPT_IMPL_REMOVABLE;
// with neither flag it gives CRYPT_IMPL_SOFTWARE alone.
DWORD ImplementationType(const CK_SLOT_INFO& slot) {
    DWORD type = (slot.flags & CKF_HW_SLOT) ? CRYPT_IMPL_HARDWARE : CRYPT_IMPL_SOFTWARE;
    if (slot.flags & CKF_REMOVABLE_DEVICE) type |= CRYPT_IMPL_REMOVABLE;
    return type;
}

std::string SlotFlagsText(CK_FLAGS flags) {
    return FlagWords(flags, {{CKF_TOKEN_PRESENT, "token-present"},
                             {CKF_REMOVABLE_DEVICE, "removable-device"},
                             {CKF_HW_SLOT, "hardware-slot"}});
}

std::string TokenFlagsText(CK_FLAGS flags) {
    return FlagWords(flags, {{CKF_RNG, "rng"},
                             {CKF_WRITE_PROTECTED, "write-protected"},
                             {CKF_LOGIN_REQUIRED, "login-required"},
                             {CKF_USER_PIN_INITIALIZED, "user-pin-initialized"},
                             {CKF_PROTECTED_AUTHENTICATION_PATH, "protected-authentication-path"},
                             {CKF_TOKEN_INITIALIZED, "token-initialized"},
                             {CKF_USER_PIN_COUNT_LOW, "user-pin-count-low"},
                             {CKF_USER_PIN_FINAL_TRY, "user-pin-final-try"},
                             {CKF_USER_PIN_LOCKED, "user-pin-locked"},
                             {CKF_USER_PIN_TO_BE_CHANGED, "user-pin-to-be-changed"},
                             {CKF_SO_PIN_LOCKED, "so-pin-locked"}});
}

}  // namespace npq::pkcs11
