// The system's own status codes: customer bit, facility 7, the message number in the low word.
// Header-only and below every library that reports them (certs/, signing/, agent/, ui/, chain/).
#pragma once
#include "pal/types.h"

constexpr HRESULT NPQ_E_NO_CERTIFICATE = MakeHresult(0xA0071001);
constexpr HRESULT NPQ_E_USER_CANCELED = MakeHresult(0xA0071002);
constexpr HRESULT NPQ_E_QUERY_TYPE_NOT_SUPPORTED = MakeHresult(0xA0071003);
constexpr HRESULT NPQ_E_PRIVATE_KEY_ACQUIRABLE = MakeHresult(0xA0071009);
constexpr HRESULT NPQ_E_NO_KEY_USAGE = MakeHresult(0xA0071020);
constexpr HRESULT NPQ_E_NO_SUBJECT_KEY_ID = MakeHresult(0xA0071021);
constexpr HRESULT NPQ_E_BAD_REGISTRY_INFO = MakeHresult(0xA0071402);
constexpr HRESULT NPQ_E_CERTIFICATE_NOT_READY = MakeHresult(0xA0072001);
constexpr HRESULT NPQ_E_INVALID_HASH_ALGORITHM = MakeHresult(0xA0072020);
constexpr HRESULT NPQ_E_INVALID_CERT_USAGE = MakeHresult(0xA0072021);
constexpr HRESULT NPQ_E_INVALID_KEY_ALGORITHM = MakeHresult(0xA0072401);
constexpr HRESULT NPQ_S_NODE_NOT_FOUND = 0x20001402;  // positive: not a failure

constexpr DWORD NPQ_CUSTOMER_BIT = 0x20000000;

// The last-error mapping: an error number v of a failed call becomes a status code.
// Positive with the customer bit: 0xA007 and the low word; other positive values: 0x8007 and the
// low word; 0 and negative values pass unchanged.
constexpr HRESULT StatusFromError(DWORD v) {
    const auto s = static_cast<HRESULT>(v);
    if (s > 0 && (v & NPQ_CUSTOMER_BIT)) return MakeHresult(0xA0070000u | (v & 0xFFFFu));
    if (s > 0) return MakeHresult(0x80070000u | (v & 0xFFFFu));
    return s;
}
