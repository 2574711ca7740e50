// Messages of npq-cert: one line on standard error each, and the exit statuses.
#pragma once

#include <string>

#include "pal/types.h"

namespace npqcert {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// "npq-cert: message"; returns kExitFailed.
int Fail(const std::string& message);
// "npq-cert: what: <the system's text for code> (0x8009000D)"; returns kExitFailed.
int FailCode(const std::string& what, HRESULT code);
// The thread's last error as a status code (provider codes pass unchanged).
HRESULT LastErrorCode();
// The system's text for a code, without the line break; "unknown error" when it has none.
std::string SystemText(HRESULT code);

}  // namespace npqcert
