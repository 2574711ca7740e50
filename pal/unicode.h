// Code-page conversions. Only CP_UTF8 (and CP_ACP, treated as UTF-8) exist on this platform.
#pragma once
#include "pal/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// As on Windows: cbMultiByte == -1 converts up to and including the terminator; cchWideChar == 0
// asks for the size. Returns the number of code units written (or needed), 0 on failure with the
// last error set (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER, ERROR_NO_UNICODE_TRANSLATION).
// Ill-formed input becomes U+FFFD unless MB_ERR_INVALID_CHARS is given.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbMultiByte, LPWSTR dst,
                        int cchWideChar);
// The reverse; lone surrogates become U+FFFD. defaultChar and usedDefaultChar must be null for
// CP_UTF8, as on Windows.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchWideChar, LPSTR dst,
                        int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar);
