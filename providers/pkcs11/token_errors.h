// What a PKCS#11 return value means to a caller of the provider.
#pragma once

#include <p11-kit/pkcs11.h>

#include "pal/types.h"

namespace npq::pkcs11 {

// The smart-card statuses a page can act on.
inline constexpr DWORD kNoSmartCard = 0x8010000C;     // SCARD_E_NO_SMARTCARD: no token
inline constexpr DWORD kRemovedCard = 0x80100069;     // SCARD_W_REMOVED_CARD: removed during use
inline constexpr DWORD kWrongPin = 0x8010006B;        // SCARD_W_WRONG_CHV
inline constexpr DWORD kPinBlocked = 0x8010006C;      // SCARD_W_CHV_BLOCKED
inline constexpr DWORD kCancelledByUser = 0x8010006E; // SCARD_W_CANCELLED_BY_USER

inline constexpr DWORD kSilentContext = 0x80090022;   // NTE_SILENT_CONTEXT: a PIN needed, no one to ask
inline constexpr DWORD kHostCancelled = 1223;         // ERROR_CANCELLED, as the host's AskPin reports it

// The status of a PKCS#11 result: ERROR_SUCCESS for CKR_OK, NTE_FAIL for one without a meaning of
// its own.
DWORD StatusOf(CK_RV rv);

// True for the results after which a session or the handles found in it are no longer usable:
// the session is dropped and the token looked up again.
bool LostToken(CK_RV rv);

}  // namespace npq::pkcs11
