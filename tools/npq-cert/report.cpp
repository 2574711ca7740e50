/*
 * Writes npq-cert's failure lines to standard error and turns status codes into text. FailCode
 * joins SystemText with the code in hex, and LastErrorCode maps a zero last error to E_FAIL, so a
 * failed call is never reported as success.
 */
#include "tools/npq-cert/report.h"

#include <cstdio>

#include "pal/message.h"
#include "tools/npq-cert/text.h"

namespace npqcert {

int Fail(const std::string& message) {
    std::fprintf(stderr, "npq-cert: %s\n", message.c_str());
    return kExitFailed;
}

std::string SystemText(HRESULT code) {
    WCHAR buffer[1024] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, buffer, 1024, nullptr);
    std::string text = length ? Narrow(buffer) : std::string();
    // The system's text can end in a line break or spaces, which would break the one-line message.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "unknown error" : text;
}

int FailCode(const std::string& what, HRESULT code) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(code));
    return Fail(what + ": " + SystemText(code) + " (" + number + ")");
}

HRESULT LastErrorCode() {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace npqcert
