/*
 * Translates PKCS#11 return values into the provider's statuses through one table that both
 * StatusOf and LostToken search via MeaningOf. A value missing from the table gives NTE_FAIL and
 * is not taken as a lost token.
 */
#include "providers/pkcs11/token_errors.h"

#include "pal/wincrypt_prov.h"

namespace npq::pkcs11 {
namespace {

struct Meaning {
    CK_RV rv;
    DWORD status;
    // True only in the rows whose status is kRemovedCard or kNoSmartCard. For example,
    // CKR_SESSION_CLOSED gives kRemovedCard and drops the session, while CKR_USER_NOT_LOGGED_IN
    // gives NTE_PERM and keeps it.
    bool lostToken;
};

constexpr Meaning kMeanings[] = {
    {CKR_OK, ERROR_SUCCESS, false},
    {CKR_PIN_INCORRECT, kWrongPin, false},
    {CKR_PIN_INVALID, kWrongPin, false},
    {CKR_PIN_LEN_RANGE, kWrongPin, false},
    {CKR_PIN_LOCKED, kPinBlocked, false},
    {CKR_FUNCTION_CANCELED, kCancelledByUser, false},
    {CKR_DEVICE_REMOVED, kRemovedCard, true},
    {CKR_TOKEN_NOT_PRESENT, kRemovedCard, true},
    {CKR_TOKEN_NOT_RECOGNIZED, kRemovedCard, true},
    {CKR_DEVICE_ERROR, kRemovedCard, true},
    {CKR_SESSION_HANDLE_INVALID, kRemovedCard, true},
    {CKR_SESSION_CLOSED, kRemovedCard, true},
    {CKR_OBJECT_HANDLE_INVALID, kRemovedCard, true},
    {CKR_KEY_HANDLE_INVALID, kRemovedCard, true},
    {CKR_SLOT_ID_INVALID, kNoSmartCard, true},
    {CKR_MECHANISM_INVALID, static_cast<DWORD>(NTE_BAD_ALGID), false},
    {CKR_MECHANISM_PARAM_INVALID, static_cast<DWORD>(NTE_BAD_ALGID), false},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, static_cast<DWORD>(NTE_BAD_KEY), false},
    {CKR_KEY_TYPE_INCONSISTENT, static_cast<DWORD>(NTE_BAD_KEY), false},
    {CKR_KEY_SIZE_RANGE, static_cast<DWORD>(NTE_BAD_KEY), false},
    {CKR_DATA_LEN_RANGE, static_cast<DWORD>(NTE_BAD_LEN), false},
    {CKR_HOST_MEMORY, static_cast<DWORD>(NTE_NO_MEMORY), false},
    {CKR_DEVICE_MEMORY, static_cast<DWORD>(NTE_NO_MEMORY), false},
    {CKR_USER_NOT_LOGGED_IN, static_cast<DWORD>(NTE_PERM), false},
};

// Linear search, and the first matching row wins, so a value listed twice would only ever get its
// first meaning.
const Meaning* MeaningOf(CK_RV rv) {
    for (const Meaning& m : kMeanings)
        if (m.rv == rv) return &m;
    return nullptr;
}

}  // namespace

DWORD StatusOf(CK_RV rv) {
    const Meaning* m = MeaningOf(rv);
    return m ? m->status : static_cast<DWORD>(NTE_FAIL);
}

bool LostToken(CK_RV rv) {
    const Meaning* m = MeaningOf(rv);
    return m && m->lostToken;
}

}  // namespace npq::pkcs11
