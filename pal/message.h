// FormatMessageW over the system's own table of texts, English and Chinese.
#pragma once

#ifdef _WIN32
#include "pal/types.h"  // FormatMessageW is the system's
#else
#include <cstdarg>
#include "pal/types.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// Only FORMAT_MESSAGE_FROM_SYSTEM (with or without IGNORE_INSERTS) is supported; the system's
// texts have no inserts, so arguments is never read. Copies the text for messageId, with its
// trailing "\r\n", into buffer (size units including the terminator). A Windows error number n
// and its HRESULT 0x8007nnnn give the same text. languageId 0 follows the user-interface
// language rule (pal::UserInterfaceLanguage); 1033 and 2052 choose English or Chinese.
// Returns the units written without the terminator, last error 0. Failure returns 0 (buffer
// holds an empty string when size > 0): ERROR_MR_MID_NOT_FOUND for a code without a text,
// ERROR_INSUFFICIENT_BUFFER when text and terminator do not fit, ERROR_RESOURCE_LANG_NOT_FOUND
// for another language, ERROR_INVALID_PARAMETER for other flags or a null buffer.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                     LPWSTR buffer, DWORD size, va_list* arguments);
#endif  // _WIN32
