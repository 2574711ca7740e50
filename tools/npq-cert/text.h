// Text helpers of npq-cert: UTF-8 and UTF-16, hex, times.
#pragma once

#include <string>
#include <vector>

#include "pal/wincrypt_base.h"

namespace npqcert {

std::string Narrow(const WCHAR* text);
std::string Narrow(const std::u16string& text);
std::u16string Wide(const std::string& text);

// Upper-case hex of the bytes, from the last byte to the first when reverse is true.
std::string Hex(const BYTE* data, std::size_t size, bool reverse = false);
// A SHA-1 thumbprint given as 40 hex digits; spaces and colons between them are allowed.
bool ParseThumbprint(const std::string& text, std::vector<BYTE>* hash);
// "2025-05-01T08:30:00Z"; "?" when the time is out of range.
std::string FormatFileTime(const FILETIME& time);

}  // namespace npqcert
