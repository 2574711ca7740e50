// What the Windows test programs share: owners of a provider handle and of a BSTR, status text for
// failure messages, and ASSERT_WIN for a Windows call that must succeed.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>

namespace npq::wintest {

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

}  // namespace npq::wintest

#define ASSERT_WIN(call) ASSERT_TRUE(call) << #call << " failed, last error " << npq::wintest::Hex(GetLastError())
