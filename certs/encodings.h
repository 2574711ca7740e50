// Text and binary encodings shared by the whole system. Every buffer handed out is a new[] array
// owned by the caller (release with delete[]); lengths exclude the terminator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pal/types.h"

// Base64EncodeEx flags.
constexpr DWORD BASE64_FLAG_NOPAD = 0x1;     // leave out the "=" padding
constexpr DWORD BASE64_FLAG_NOCRLF = 0x2;    // one line, no CR LF every 76 characters

using WideStringList = std::vector<pal::WString>;

// UTF-16 to UTF-8. S_OK with a new buffer and its byte length; E_POINTER for a null source,
// E_OUTOFMEMORY, or the conversion's last error as 0x8007xxxx.
HRESULT UTF16ToUTF8(LPCWSTR source, LPSTR* utf8, int* utf8Length);
// UTF-8 (read up to its first zero byte) to UTF-16; ill-formed sequences become U+FFFD.
HRESULT UTF8ToUTF16(LPCSTR source, LPWSTR* utf16, int* utf16Length);
// The same for text that must arrive unchanged: ill-formed UTF-8 (encoded surrogates, overlong
// forms, cut sequences, stray bytes) is refused with 0x80070459 instead of replaced.
HRESULT UTF8ToUTF16Strict(LPCSTR source, LPWSTR* utf16, int* utf16Length);
// Standard-alphabet Base64 of size bytes. E_FAIL when 4*size exceeds INT32_MAX.
HRESULT Base64EncodeEx(const BYTE* data, int size, DWORD flags, LPSTR* text, int* textLength);
// The characters Base64EncodeEx writes for size bytes under flags (line breaks included).
std::uint64_t Base64EncodedLength(std::uint64_t size, DWORD flags);
// Decodes Base64, skipping every character outside the alphabet; E_FAIL for length <= 0.
HRESULT Base64DecodeEx(LPCSTR text, int length, BYTE** data, int* size);
// Two lower-case hex digits a byte; reverse == 1 prints from the last byte to the first.
HRESULT ConvertBinaryDataToString(const BYTE* data, int size, int reverse, LPWSTR* text);
// Hex digits to bytes, the last pair of digits becoming byte 0; E_INVALIDARG for a null source
// or any character outside 0-9, a-f, A-F.
HRESULT ConvertStringToBinaryData(LPCWSTR text, BYTE** data, int* size);
void SwapByteOrder(BYTE* data, int size);
// Appends the elements of a "||"-separated list; an empty element ends the split.
void SplitStrings(LPCWSTR source, WideStringList& list);
