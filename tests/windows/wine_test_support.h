// What the Windows test programs share: owners of a provider handle and of a BSTR, status text for
// failure messages, ASSERT_WIN for a Windows call that must succeed, and the signing cases whose
// results OpenSSL verifies afterwards on the host (scripts/verify-signatures.sh).
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <oleauto.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace npq::wintest {

// Wine's ntdll exports its version; Windows' does not.
inline bool RunningUnderWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct StringFreer {
    void operator()(BSTR text) const { SysFreeString(text); }
};
using String = std::unique_ptr<OLECHAR, StringFreer>;

class Provider {
public:
    Provider() = default;
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    ~Provider() { reset(); }
    HCRYPTPROV get() const { return m_h; }
    HCRYPTPROV* put()
    {
        reset();
        return &m_h;
    }
    void reset()
    {
        if (m_h != 0) CryptReleaseContext(m_h, 0);
        m_h = 0;
    }

private:
    HCRYPTPROV m_h = 0;
};

inline std::string Hex(DWORD value)
{
    char text[16];
    wsprintfA(text, "0x%08lX", value);
    return text;
}

// The ASCII text of a wide string, for messages and Base64.
inline std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; *text != L'\0'; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// One line, without line breaks; empty when the system cannot encode it.
inline std::string Base64(const BYTE* bytes, DWORD size)
{
    DWORD length = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    if (!CryptBinaryToStringA(bytes, size, flags, nullptr, &length)) return {};
    std::string text(length, '\0');
    if (!CryptBinaryToStringA(bytes, size, flags, text.data(), &length)) return {};
    text.resize(length);
    return text;
}

// Chinese text on purpose: what is signed is its UTF-8 form.
inline constexpr wchar_t kSignedText[] = L"\u8f6c\u8d26 100.00 to account 6222";

// One signing case: its label names the file its result is written to.
struct SignCase {
    const char* label;
    const wchar_t* hash;
    bool attached;
};
inline void PrintTo(const SignCase& c, std::ostream* os) { *os << c.label; }

// With a folder, writes folder/<label>.sig with the line "SIG <label> <algorithm> attached|detached
// <signature> <certificate Base64>" and kSignedText's UTF-8 bytes into folder/text.
inline void RecordSignature(const char* folder, const SignCase& c, const char* algorithm,
                            const std::string& signature, const BYTE* cert, DWORD certSize)
{
    if (folder == nullptr) return;
    const std::string base = std::string(folder) + "/";
    std::ofstream(base + c.label + ".sig", std::ios::binary)
        << "SIG " << c.label << ' ' << algorithm << (c.attached ? " attached " : " detached ") << signature << ' '
        << Base64(cert, certSize) << '\n';
    const int size = WideCharToMultiByte(CP_UTF8, 0, kSignedText, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, kSignedText, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size) - 1);
    std::ofstream(base + "text", std::ios::binary) << utf8;
}

}  // namespace npq::wintest

#define ASSERT_WIN(call) ASSERT_TRUE(call) << #call << " failed, last error " << npq::wintest::Hex(GetLastError())
