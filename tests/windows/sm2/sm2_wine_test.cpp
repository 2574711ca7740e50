// The SM2 test provider under Wine: registered in the machine's provider list as a token maker's
// provider is, with containers that hold SM2 keys and their certificates. Wine's CryptoAPI routes
// the calls into the module, and the agent selects, describes and signs through it as for a page.
// With NPQ_SM2_SIGNATURE_DIR set, each signature, its certificate and the signed text are written
// there for OpenSSL to verify on the host.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "agent/CryptoAgent.h"
#include "providers/soft/container_store.h"
#include "tests/windows/wine_test_support.h"

namespace {

using npq::wintest::Base64;
using npq::wintest::Hex;
using npq::wintest::kSignedText;
using npq::wintest::Narrow;
using npq::wintest::Provider;
using npq::wintest::RecordSignature;
using npq::wintest::SignCase;
using npq::wintest::String;

constexpr wchar_t kProvider[] = L"npQuarvex Wine SM2 Provider";
constexpr char kProviderUtf8[] = "npQuarvex Wine SM2 Provider";
constexpr wchar_t kProviderKey[] = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\npQuarvex Wine SM2 Provider";
constexpr HRESULT kNoCertificate = static_cast<HRESULT>(0xA0071001);

std::vector<BYTE> ReadFixture(const char* name)
{
    std::ifstream in(std::string(NPQ_SM2_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The provider's module as Wine sees it: the build tree through drive Z:.
std::wstring ModulePath()
{
    std::wstring path = L"Z:";
    for (const char* c = NPQ_SM2_PROVIDER_DLL; *c != '\0'; ++c) path.push_back(*c == '/' ? L'\\' : *c);
    return path;
}

// Each test program runs in a fresh prefix: the registration and the containers are made once.
//   golden-signer  the signing tests' fixed SM2 key and certificate ("Golden SM2 Signer")
//   other-signer   a second key with its certificate ("Wine SM2 Other")
//   key-only       a key without a certificate, never a candidate
//   wrong-key      the second key beside a certificate of a key no container holds ("Wine SM2 Wrong Key")
class Sm2Provider : public testing::Environment {
public:
    void SetUp() override
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProviderKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::wstring path = ModulePath();
        const DWORD type = PROV_RSA_FULL;
        EXPECT_EQ(RegSetValueExW(key, L"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                 static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof(type)),
                  ERROR_SUCCESS);
        RegCloseKey(key);

        const npq::soft::ContainerStore store(kProviderUtf8);
        struct Container {
            const char* name;
            const char* key;
            const char* certificate;
        };
        for (const Container& c : {Container{"golden-signer", "sm2_key.p8.der", "sm2_cert.der"},
                                   Container{"other-signer", "other_key.p8.der", "other_cert.der"},
                                   Container{"key-only", "other_key.p8.der", nullptr},
                                   Container{"wrong-key", "other_key.p8.der", "wrong_cert.der"}}) {
            ASSERT_EQ(store.Create(c.name), ERROR_SUCCESS) << c.name;
            const std::vector<BYTE> der = ReadFixture(c.key);
            ASSERT_FALSE(der.empty()) << c.key;
            ASSERT_EQ(store.Write(c.name, AT_SIGNATURE, npq::soft::Item::Key, der.data(), der.size()), ERROR_SUCCESS);
            if (c.certificate == nullptr) continue;
            const std::vector<BYTE> cert = ReadFixture(c.certificate);
            ASSERT_FALSE(cert.empty()) << c.certificate;
            ASSERT_EQ(store.Write(c.name, AT_SIGNATURE, npq::soft::Item::Certificate, cert.data(), cert.size()),
                      ERROR_SUCCESS);
        }
    }
};
const auto* const g_environment = testing::AddGlobalTestEnvironment(new Sm2Provider);

// What the agent asks of an SM2 provider, through Wine's own CryptoAPI.
TEST(WineSm2Provider, AnswersTheAgentsCallsThroughCryptoApi)
{
    Provider verify;
    ASSERT_WIN(CryptAcquireContextW(verify.put(), nullptr, kProvider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    DWORD longest = 0;
    ASSERT_WIN(CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, nullptr, &longest, CRYPT_FIRST));
    EXPECT_EQ(longest, sizeof("golden-signer"));
    std::set<std::string> names;
    std::vector<char> name(longest);
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        DWORD size = longest;
        if (!CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name.data()), &size, flags)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            break;
        }
        names.insert(name.data());
    }
    EXPECT_EQ(names, (std::set<std::string>{"golden-signer", "key-only", "other-signer", "wrong-key"}));

    Provider golden;
    ASSERT_WIN(CryptAcquireContextW(golden.put(), L"golden-signer", kProvider, PROV_RSA_FULL, 0));
    HCRYPTKEY key = 0;
    ASSERT_WIN(CryptGetUserKey(golden.get(), AT_SIGNATURE, &key));
    DWORD size = 0;
    ASSERT_WIN(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0));
    std::vector<BYTE> cert(size);
    ASSERT_WIN(CryptGetKeyParam(key, KP_CERTIFICATE, cert.data(), &size, 0));
    EXPECT_EQ(cert, ReadFixture("sm2_cert.der"));
    CryptDestroyKey(key);

    HCRYPTHASH hash = 0;
    ASSERT_WIN(CryptCreateHash(golden.get(), CALG_SM3, 0, 0, &hash));
    const BYTE data[] = "abc";
    ASSERT_WIN(CryptHashData(hash, data, 3, 0));
    DWORD signatureSize = 0;
    ASSERT_WIN(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &signatureSize));
    EXPECT_EQ(signatureSize, 64u);
    std::vector<BYTE> signature(signatureSize);
    ASSERT_WIN(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &signatureSize));
    EXPECT_EQ(signatureSize, 64u);
    BYTE value[32];
    DWORD valueSize = sizeof(value);
    ASSERT_WIN(CryptGetHashParam(hash, HP_HASHVAL, value, &valueSize, 0));
    EXPECT_EQ(valueSize, 32u);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CryptHashData(hash, data, 3, 0));  // the data ended with the signature
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH_STATE));
    CryptDestroyHash(hash);
}

// The failures the agent turns into its own codes: each reaches the caller with the provider's error.
TEST(WineSm2Provider, ReportsItsErrorsAsTheLastError)
{
    Provider golden, keyOnly;
    ASSERT_WIN(CryptAcquireContextW(golden.put(), L"golden-signer", kProvider, PROV_RSA_FULL, 0));
    ASSERT_WIN(CryptAcquireContextW(keyOnly.put(), L"key-only", kProvider, PROV_RSA_FULL, 0));
    HCRYPTKEY key = 0;
    ASSERT_WIN(CryptGetUserKey(keyOnly.get(), AT_SIGNATURE, &key));
    HCRYPTHASH hash = 0;
    HCRYPTKEY unused = 0;
    Provider missing;
    DWORD size = 0;
    struct Case {
        const char* name;
        std::function<BOOL()> call;
        HRESULT expected;
    };
    const Case cases[] = {
        {"container that does not exist",
         [&] { return CryptAcquireContextW(missing.put(), L"no-such-container", kProvider, PROV_RSA_FULL, 0); },
         NTE_BAD_KEYSET},
        {"exchange key of a signing container", [&] { return CryptGetUserKey(golden.get(), AT_KEYEXCHANGE, &unused); },
         NTE_NO_KEY},
        {"certificate of a key without one", [&] { return CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0); },
         NTE_NOT_FOUND},
        {"SHA-1 hash", [&] { return CryptCreateHash(golden.get(), CALG_SHA1, 0, 0, &hash); }, NTE_BAD_ALGID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.expected));
    }
    CryptDestroyKey(key);
}

class WineSm2Agent : public testing::Test {
protected:
    HRESULT Select(const wchar_t* subject, const wchar_t* issuer, const wchar_t* providers)
    {
        VARIANT_BOOL selected = VARIANT_FALSE;
        const HRESULT hr = m_agent.SelectCertificate(subject, issuer, L"", providers, &selected);
        EXPECT_EQ(selected, hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
        return hr;
    }

    std::wstring Info(const wchar_t* keyword)
    {
        BSTR raw = nullptr;
        EXPECT_EQ(m_agent.GetSignCertInfo(keyword, &raw), S_OK) << Narrow(keyword);
        String info(raw);
        return info ? std::wstring(info.get()) : std::wstring();
    }

    CCryptoAgent m_agent;
};

// Each search below finds one container certificate or none, so no dialog opens.
TEST_F(WineSm2Agent, SelectsAContainerCertificateByTheProvidersName)
{
    struct Case {
        const char* name;
        const wchar_t* subject;
        const wchar_t* issuer;
        const wchar_t* providers;
        HRESULT expected;
        const wchar_t* subjectCN;
    };
    const std::wstring both = std::wstring(L"No Such SM2 Provider||") + kProvider;
    const Case cases[] = {
        {"golden by subject", L"CN=Golden SM2 Signer", L"", kProvider, S_OK, L"Golden SM2 Signer"},
        {"other by issuer", L"", L"CN=Wine SM2 Other", kProvider, S_OK, L"Wine SM2 Other"},
        {"nobody", L"CN=Nobody", L"", kProvider, kNoCertificate, nullptr},
        {"second of two providers", L"CN=Golden SM2 Signer", L"", both.c_str(), S_OK, L"Golden SM2 Signer"},
        {"the personal store without the list", L"CN=Golden SM2 Signer", L"", L"", kNoCertificate, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Select(c.subject, c.issuer, c.providers), c.expected);
        EXPECT_EQ(m_agent.LastError(), c.expected);
        if (c.expected != S_OK) continue;
        EXPECT_EQ(Info(L"SubjectCN"), c.subjectCN);
        EXPECT_EQ(Info(L"CertType"), L"SM2");
    }
}

TEST_F(WineSm2Agent, DescribesTheSelectedCertificate)
{
    ASSERT_EQ(Select(L"CN=Golden SM2 Signer", L"", kProvider), S_OK);
    const std::vector<BYTE> cert = ReadFixture("sm2_cert.der");
    const std::string base64 = Base64(cert.data(), static_cast<DWORD>(cert.size()));
    EXPECT_EQ(Narrow(Info(L"certcontent").c_str()), base64);
    // The names' last RDN first; the serial's bytes as encoded, sign octet included (0x00FF01).
    EXPECT_EQ(Info(L"SubjectDN"), L"CN=Golden SM2 Signer, O=Golden Bank, C=CN");
    EXPECT_EQ(Info(L"IssuerDN"), L"CN=Golden SM2 Signer, O=Golden Bank, C=CN");
    EXPECT_EQ(Info(L"SerialNumber"), L"00ff01");
}

// Signing in both forms; the hash name plays no part on the SM2 path.
class WineSm2Sign : public WineSm2Agent, public testing::WithParamInterface<SignCase> {};

TEST_P(WineSm2Sign, SignsTheTextsUtf8BytesThroughTheContainer)
{
    const SignCase& c = GetParam();
    ASSERT_EQ(Select(L"CN=Golden SM2 Signer", L"", kProvider), S_OK);
    BSTR raw = nullptr;
    const HRESULT hr = m_agent.SignMsgPKCS7(kSignedText, c.hash, c.attached ? VARIANT_TRUE : VARIANT_FALSE, &raw);
    String signature(raw);
    ASSERT_EQ(hr, S_OK) << Hex(static_cast<DWORD>(hr));
    ASSERT_NE(signature, nullptr);
    const std::string text = Narrow(signature.get());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);

    const std::vector<BYTE> cert = ReadFixture("sm2_cert.der");
    RecordSignature(std::getenv("NPQ_SM2_SIGNATURE_DIR"), c, "sm2", text, cert.data(),
                    static_cast<DWORD>(cert.size()));
}

// The provider signs with a key that is not the certificate's: the module's own SM2 check refuses
// the signature, in both forms, and no signature leaves.
TEST_F(WineSm2Agent, RefusesASignatureTheCertificatesKeyDoesNotVerify)
{
    ASSERT_EQ(Select(L"CN=Wine SM2 Wrong Key", L"", kProvider), S_OK);
    for (const VARIANT_BOOL attached : {VARIANT_TRUE, VARIANT_FALSE}) {
        BSTR raw = nullptr;
        EXPECT_EQ(m_agent.SignMsgPKCS7(kSignedText, L"", attached, &raw), NTE_BAD_SIGNATURE) << attached;
        String signature(raw);
        EXPECT_EQ(signature, nullptr);
        EXPECT_EQ(m_agent.LastError(), NTE_BAD_SIGNATURE);
    }
    // The same agent still signs with a container whose key is its certificate's.
    ASSERT_EQ(Select(L"CN=Golden SM2 Signer", L"", kProvider), S_OK);
    BSTR raw = nullptr;
    EXPECT_EQ(m_agent.SignMsgPKCS7(kSignedText, L"", VARIANT_TRUE, &raw), S_OK);
    String signature(raw);
    EXPECT_NE(signature, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Forms, WineSm2Sign,
                         testing::Values(SignCase{"sm2_attached", L"", true},
                                         SignCase{"sm2_detached", L"SHA-1", false}),
                         [](const testing::TestParamInfo<SignCase>& param) { return param.param.label; });

}  // namespace
