// FormatMessageW over the system's own table of texts, English and Chinese.
#pragma once
#include <cstdarg>
#include "pal/types.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// Only FORMAT_MESSAGE_FROM_SYSTEM (with or without IGNORE_INSERTS) is supported. Copies the
// system's text for messageId, with its trailing "\r\n", into buffer (at most size units
// including the terminator). languageId 0 follows the user-interface language rule.
// Returns the units written without terminator; 0 with ERROR_MR_MID_NOT_FOUND for an unknown
// code, ERROR_INSUFFICIENT_BUFFER when it does not fit, ERROR_INVALID_PARAMETER otherwise.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                     LPWSTR buffer, DWORD size, va_list* arguments);
