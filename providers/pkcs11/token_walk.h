// The tokens present now and the containers on them, read from public objects without any PIN:
// what the provider's container walk and `npq-cert token list` show.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pal/types.h"
#include "providers/pkcs11/token_objects.h"

namespace npq::pkcs11 {

struct TokenView {
    const TokenModule* module = nullptr;
    CK_SLOT_ID slot = 0;
    CK_SLOT_INFO slotInfo{};
    CK_TOKEN_INFO tokenInfo{};
    std::vector<TokenContainer> containers;
};

// Calls visit for each slot with a token of every module, asking the modules afresh; visit returns
// false to stop. ERROR_SUCCESS, or NTE_PROVIDER_DLL_FAIL when no module could be loaded. A slot
// whose token goes away meanwhile is skipped.
using TokenVisitor = std::function<bool(const TokenModule& module, CK_SLOT_ID slot, const CK_SLOT_INFO& slotInfo,
                                        const CK_TOKEN_INFO& tokenInfo)>;
DWORD VisitTokens(const TokenVisitor& visit);

// Every token present now with its containers, in module, slot and CKA_ID order, each token once:
// one that a later module reaches too (the same manufacturer, model, serial and label) is listed
// under the first. A token that fails while it is read is left out; one that takes no session
// (not initialised) is listed without containers. ERROR_SUCCESS or NTE_PROVIDER_DLL_FAIL.
DWORD WalkTokens(std::vector<TokenView>* out);

// PP_IMPTYPE of a token. No PKCS#11 flag says that a token is made of software, so a token counts
// as hardware exactly when its slot is a hardware slot (CKF_HW_SLOT: a reader or a device, as for
// every smart card and USB token); otherwise it is software (SoftHSM, and p11-kit's own modules).
// Either kind is also removable when the slot says CKF_REMOVABLE_DEVICE, which is what puts a
// token's certificates first in the picker.
DWORD ImplementationType(const CK_SLOT_INFO& slot);

// The set flags in words, separated by blanks (e.g. "token-present removable-device").
std::string SlotFlagsText(CK_FLAGS flags);
std::string TokenFlagsText(CK_FLAGS flags);

}  // namespace npq::pkcs11
