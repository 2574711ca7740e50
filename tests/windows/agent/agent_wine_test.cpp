// The crypto agent on the system's own stores and providers, under Wine: a certificate made in
// the user's "MY" with its key in the system RSA provider is selected through the filters,
// described by the nine keywords, and signs. With NPQ_AGENT_SIGNATURE_DIR set, every signature,
// the certificate and the signed text are written there for OpenSSL to verify on the host.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "agent/CryptoAgent.h"
#include "tests/windows/wine_test_support.h"

namespace {

using npq::wintest::Hex;
using npq::wintest::kSignedText;
using npq::wintest::Narrow;
using npq::wintest::Provider;
using npq::wintest::RecordSignature;
using npq::wintest::SignCase;
using npq::wintest::String;

// The same encoding flags serve object encoding, name conversion and certificate lookup in "MY".
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// This is the string CertStrToNameW turns into the subject; the certificate is self-signed, so it
// is the issuer too.
constexpr wchar_t kSubject[] = L"CN=Wine Agent Signer, O=npQuarvex Test, C=CN";
// The same name in the reverse RDN order: the SubjectDN and IssuerDN keywords are expected to
// return it, and the issuer filter accepts it.
constexpr wchar_t kSubjectDN[] = L"C=CN, O=npQuarvex Test, CN=Wine Agent Signer";
// Written into the subject key identifier extension; the SubjectKeyID keyword is expected to
// return these bytes as lowercase hex, in this order.
constexpr BYTE kSubjectKeyId[] = {0x5a, 0x01, 0xc3, 0x7e, 0x00, 0x9b, 0x42, 0x10, 0xfe, 0x3d};
// Validity in UTC: 2024-03-05 06:07:08 to 2036-11-24 02:37:46.
constexpr SYSTEMTIME kNotBefore{2024, 3, 2, 5, 6, 7, 8, 0};
// Fields follow SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
// milliseconds. So here the day is 24, not 1.
constexpr SYSTEMTIME kNotAfter{2036, 11, 1, 24, 2, 37, 46, 0};
// The result expected from selection, and from LastError, whenever no certificate qualifies; its
// description ends in "(0xa0071001)".
constexpr HRESULT kNoCertificate = static_cast<HRESULT>(0xA0071001);

// Deleters for unique_ptr, so stores and contexts are released on every exit, including the early
// return of a failed ASSERT.
struct StoreCloser {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
struct CertFreer {
    void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

// Calls once for the size and again to fill the buffer, then trims to the size the second call
// reports. Returns an empty vector on any failure, which Make checks for.
std::vector<BYTE> Encode(LPCSTR type, const void* value)
{
    DWORD size = 0;
    if (!CryptEncodeObject(kEncoding, type, value, nullptr, &size)) return {};
    std::vector<BYTE> encoded(size);
    if (!CryptEncodeObject(kEncoding, type, value, encoded.data(), &size)) return {};
    encoded.resize(size);
    return encoded;
}

// Writes lowercase hex. Pass reverse for CryptoAPI integers, which are stored least significant
// byte first: bytes {0x01, 0xab} reversed give "ab01".
std::wstring HexBytes(const BYTE* bytes, DWORD count, bool reverse)
{
    std::wstring text;
    for (DWORD i = 0; i < count; ++i) {
        wchar_t pair[3];
        // pair holds the two digits and the terminator.
        wsprintfW(pair, L"%02x", bytes[reverse ? count - 1 - i : i]);
        text += pair;
    }
    return text;
}

// Local time by the system's own clock rules, as the page reads it.
std::wstring LocalText(const SYSTEMTIME& utc)
{
    // Converts UTC to FILETIME, then to local FILETIME, then back to SYSTEMTIME. Any failure
    // yields "?", which will not match the agent's text.
    FILETIME utcTime{}, localTime{};
    SYSTEMTIME local{};
    if (!SystemTimeToFileTime(&utc, &utcTime) || !FileTimeToLocalFileTime(&utcTime, &localTime) ||
        !FileTimeToSystemTime(&localTime, &local))
        return L"?";
    wchar_t text[32];
    // Gives yyyy-mm-dd hh:mm:ss. In a UTC+8 zone kNotBefore becomes "2024-03-05 14:07:08".
    wsprintfW(text, L"%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour,
              local.wMinute, local.wSecond);
    return text;
}

// One certificate of this test in "MY": digitalSignature usage, a subject key identifier, its key
// in the system RSA provider. The locale runs share one prefix, so earlier tests' copies go first.
class WineAgent : public testing::Test {
protected:
    // Each test gets its own key container, named from its test name with non-alphanumerics
    // dropped: "SignsTheTextsUtf8Bytes/sha1_attached" gives
    // "npq-wine-agent-SignsTheTextsUtf8Bytessha1attached".
    void SetUp() override
    {
        m_container = L"npq-wine-agent-";
        for (const char* c = testing::UnitTest::GetInstance()->current_test_info()->name(); *c != '\0'; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) m_container.push_back(static_cast<wchar_t>(*c));
        }
        Provider provider;
        // CRYPT_NEWKEYSET fails when a container of that name already exists.
        ASSERT_WIN(CryptAcquireContextW(provider.put(), m_container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                        CRYPT_NEWKEYSET));
        HCRYPTKEY key = 0;
        // The upper 16 bits of the flags give the key length, here 2048 bits.
        ASSERT_WIN(CryptGenKey(provider.get(), AT_SIGNATURE, 2048U << 16, &key));
        // Only the handle is released; the key stays in the container.
        CryptDestroyKey(key);
        // The provider saves the key when the handle is released: certificates come after.
        provider.reset();

        // Every certificate from earlier tests carries "npQuarvex Test" in its subject.
        StorePtr my(CertOpenSystemStoreW(0, L"MY"));
        ASSERT_TRUE(my) << "CertOpenSystemStoreW " << Hex(GetLastError());
        // Each search starts again from null, because deleting a certificate frees the context
        // that was found.
        while (PCCERT_CONTEXT earlier = CertFindCertificateInStore(my.get(), kEncoding, 0, CERT_FIND_SUBJECT_STR_W,
                                                                   L"npQuarvex Test", nullptr)) {
            CertDeleteCertificateFromStore(earlier);
        }
        ASSERT_WIN(CertControlStore(my.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr));
        // The signer: it may sign, and its key property names this test's container.
        Make(kSubject, CERT_DIGITAL_SIGNATURE_KEY_USAGE, m_container, &m_cert);
    }

    // A certificate in "MY" signed by this test's key, whose key property names keyContainer.
    void Make(const wchar_t* subject, BYTE usageBits, std::wstring keyContainer, CertPtr* made)
    {
        Provider provider;
        // Reopens the container SetUp filled, without flags. Its key signs every certificate Make
        // creates, whatever container keyInfo names.
        ASSERT_WIN(CryptAcquireContextW(provider.put(), m_container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0));
        DWORD nameSize = 0;
        // Called once for the size and once for the encoded name.
        ASSERT_WIN(CertStrToNameW(kEncoding, subject, CERT_X500_NAME_STR, nullptr, nullptr, &nameSize, nullptr));
        std::vector<BYTE> name(nameSize);
        ASSERT_WIN(CertStrToNameW(kEncoding, subject, CERT_X500_NAME_STR, nullptr, name.data(), &nameSize, nullptr));
        CERT_NAME_BLOB nameBlob{nameSize, name.data()};

        DWORD unusedBits = 0;  // DER drops the trailing zero bits of a named-bit list
        while (unusedBits < 7 && (usageBits >> unusedBits & 1) == 0) ++unusedBits;
        // For example, CERT_DIGITAL_SIGNATURE_KEY_USAGE (0x80) has its seven low bits clear, which
        // gives 7. CERT_KEY_ENCIPHERMENT_KEY_USAGE (0x20) gives 5.
        CRYPT_BIT_BLOB usage{1, &usageBits, unusedBits};
        std::vector<BYTE> usageDer = Encode(X509_KEY_USAGE, &usage);
        CRYPT_DATA_BLOB keyId{sizeof kSubjectKeyId, const_cast<BYTE*>(kSubjectKeyId)};
        std::vector<BYTE> keyIdDer = Encode(szOID_SUBJECT_KEY_IDENTIFIER, &keyId);
        // An empty result from either encoding means it failed.
        ASSERT_FALSE(usageDer.empty() || keyIdDer.empty()) << Hex(GetLastError());
        // Key usage is marked critical; the key identifier is not.
        CERT_EXTENSION extensions[] = {
            {const_cast<char*>(szOID_KEY_USAGE), TRUE, {static_cast<DWORD>(usageDer.size()), usageDer.data()}},
            {const_cast<char*>(szOID_SUBJECT_KEY_IDENTIFIER), FALSE,
             {static_cast<DWORD>(keyIdDer.size()), keyIdDer.data()}},
        };
        CERT_EXTENSIONS extensionList{2, extensions};

        // The key property may name a container other than the signing one. The keyless
        // certificate names one that was never created.
        CRYPT_KEY_PROV_INFO keyInfo{};
        // keyContainer is taken by value, so data() gives a writable pointer that lives until the
        // call returns.
        keyInfo.pwszContainerName = keyContainer.data();
        keyInfo.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
        keyInfo.dwProvType = PROV_RSA_AES;
        keyInfo.dwKeySpec = AT_SIGNATURE;
        CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<char*>(szOID_RSA_SHA256RSA), {}};
        // Copied because the call takes non-const pointers.
        SYSTEMTIME notBefore = kNotBefore, notAfter = kNotAfter;
        made->reset(CertCreateSelfSignCertificate(provider.get(), &nameBlob, 0, &keyInfo, &algorithm, &notBefore,
                                                  &notAfter, &extensionList));
        ASSERT_TRUE(*made) << "CertCreateSelfSignCertificate " << Hex(GetLastError());

        StorePtr my(CertOpenSystemStoreW(0, L"MY"));
        ASSERT_TRUE(my) << "CertOpenSystemStoreW " << Hex(GetLastError());
        // CERT_STORE_ADD_NEW fails when the same certificate is already in the store.
        ASSERT_WIN(CertAddCertificateContextToStore(my.get(), made->get(), CERT_STORE_ADD_NEW, nullptr));
        // Wine writes a system store out only when asked or when its last context is gone.
        ASSERT_WIN(CertControlStore(my.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr));
    }

    // The serial, most significant byte first: the form the SerialNumber keyword returns and the
    // serial filter takes.
    std::wstring SerialText() const
    {
        const CRYPT_INTEGER_BLOB& serial = m_cert->pCertInfo->SerialNumber;
        return HexBytes(serial.pbData, serial.cbData, true);
    }

    // An empty string leaves that filter off; the fifth argument is always empty here.
    HRESULT Select(const std::wstring& subject, const std::wstring& issuer, const std::wstring& serial,
                   VARIANT_BOOL* selected)
    {
        return m_agent.SelectCertificate(subject.c_str(), issuer.c_str(), serial.c_str(), L"", selected);
    }

    // Selects with no filters. The signer is the only candidate, so it must be chosen.
    void SelectIt()
    {
        VARIANT_BOOL selected = VARIANT_FALSE;
        ASSERT_EQ(Select(L"", L"", L"", &selected), S_OK);
        ASSERT_EQ(selected, VARIANT_TRUE);
    }

    // The key container of this test, derived in SetUp.
    std::wstring m_container;
    // Owns the signer's context; used for its serial and its encoded bytes.
    CertPtr m_cert;
    // The object under test, new for each test.
    CCryptoAgent m_agent;
};

// Beside the signer, "MY" holds a certificate whose key container does not exist and one whose
// key may not sign: neither is ever a candidate, so every search finds one certificate or none.
TEST_F(WineAgent, FiltersPickTheCertificateOrFindNone)
{
    CertPtr keyless, encipherOnly;
    Make(L"CN=Wine Agent Keyless, O=npQuarvex Test, C=CN", CERT_DIGITAL_SIGNATURE_KEY_USAGE,
         L"npq-wine-agent-no-such-container", &keyless);
    Make(L"CN=Wine Agent Encipherer, O=npQuarvex Test, C=CN", CERT_KEY_ENCIPHERMENT_KEY_USAGE, m_container,
         &encipherOnly);
    // A failed ASSERT inside Make returns only from Make, so the test stops here instead.
    ASSERT_FALSE(HasFatalFailure());
    const std::wstring serial = SerialText();
    std::wstring otherSerial = serial;
    // Changes the first hex digit so the serial is one the signer lacks: "3f…" becomes "1f…",
    // "1f…" becomes "2f…".
    otherSerial[0] = otherSerial[0] == L'1' ? L'2' : L'1';
    struct Case {
        const char* name;
        std::wstring subject, issuer, serial;
        HRESULT expected;
    };
    // By these expectations the subject filter takes '#'-separated alternatives, ignores case and
    // matches a part of the DN. RDN order still counts: the order of kSubject finds nothing.
    const Case cases[] = {
        {"no filter", L"", L"", L"", S_OK},
        {"subject", L"CN=Wine Agent Signer", L"", L"", S_OK},
        {"subject, one of two", L"CN=Nobody#o=NPQUARVEX TEST, cn=wine", L"", L"", S_OK},
        {"issuer", L"", std::wstring(kSubjectDN), L"", S_OK},
        {"serial", L"", L"", serial, S_OK},
        {"all three", L"Wine Agent", L"O=npQuarvex Test", serial, S_OK},
        {"other subject", L"CN=Nobody", L"", L"", kNoCertificate},
        {"other issuer", L"", L"CN=Some Bank CA", L"", kNoCertificate},
        {"other serial", L"", L"", otherSerial, kNoCertificate},
        {"subject in the other order", L"CN=Wine Agent Signer, O=npQuarvex Test", L"", L"", kNoCertificate},
        {"no private key", L"CN=Wine Agent Keyless", L"", L"", kNoCertificate},
        {"no digitalSignature", L"CN=Wine Agent Encipherer", L"", L"", kNoCertificate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as TRUE so a miss proves the agent wrote FALSE.
        VARIANT_BOOL selected = VARIANT_TRUE;
        EXPECT_EQ(Select(c.subject, c.issuer, c.serial, &selected), c.expected);
        EXPECT_EQ(selected, c.expected == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
        // The error the agent records must agree with the result it returned.
        EXPECT_EQ(m_agent.LastError(), c.expected);
    }
}

TEST_F(WineAgent, InformationOfTheSelectedCertificate)
{
    SelectIt();
    // Calls once for the size and once for the text. The second call reports the length without
    // the terminator, hence the resize.
    DWORD base64Size = 0;
    ASSERT_WIN(CryptBinaryToStringW(m_cert->pbCertEncoded, m_cert->cbCertEncoded,
                                    CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &base64Size));
    std::wstring base64(base64Size, L'\0');
    ASSERT_WIN(CryptBinaryToStringW(m_cert->pbCertEncoded, m_cert->cbCertEncoded,
                                    CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, base64.data(), &base64Size));
    base64.resize(base64Size);
    // Set by the run in a zone of UTC+8 without daylight saving: the dates are known there.
    const bool utc8 = std::getenv("NPQ_AGENT_EXPECT_UTC8") != nullptr;
    struct Case {
        const wchar_t* keyword;
        std::wstring expected;
    };
    // In UTC+8 the expected times are the UTC ones plus eight hours: 06:07:08 becomes 14:07:08,
    // and 02:37:46 becomes 10:37:46.
    const Case cases[] = {
        {L"SubjectDN", kSubjectDN},
        {L"SubjectCN", L"Wine Agent Signer"},
        {L"SerialNumber", SerialText()},
        {L"CertType", L"RSA"},
        {L"CertTimeFrom", utc8 ? L"2024-03-05 14:07:08" : LocalText(kNotBefore)},
        {L"CertTimeOut", utc8 ? L"2036-11-24 10:37:46" : LocalText(kNotAfter)},
        {L"SubjectKeyID", HexBytes(kSubjectKeyId, sizeof kSubjectKeyId, false)},
        {L"IssuerDN", kSubjectDN},
        {L"certcontent", base64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.keyword));
        BSTR raw = nullptr;
        EXPECT_EQ(m_agent.GetSignCertInfo(c.keyword, &raw), S_OK);
        // String takes ownership of the BSTR; the ASSERT stops the loop before a null is read.
        String info(raw);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(std::wstring(info.get()), c.expected);
    }
}

// The description follows the interface language the process sees.
TEST_F(WineAgent, LastErrorDescriptionInTheInterfaceLanguage)
{
    // The expected language is chosen from the user's UI language.
    const bool chinese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
    VARIANT_BOOL selected = VARIANT_TRUE;
    // A subject that matches nothing leaves kNoCertificate as the last error to describe.
    ASSERT_EQ(Select(L"CN=Nobody", L"", L"", &selected), kNoCertificate);
    BSTR raw = nullptr;
    ASSERT_EQ(m_agent.GetLastErrorDesc(&raw), S_OK);
    String description(raw);
    EXPECT_EQ(std::wstring(description.get()),
              chinese ? L"\u8bc1\u4e66\u5e93\u4e2d\u6ca1\u6709\u53ef\u7528\u7684\u8bc1\u4e66\n(0xa0071001)"
                      : L"There is no available certificate in store.\n(0xa0071001)");
}

// Signing in both forms with both hash names; each result goes to the host's OpenSSL when asked.
class WineAgentSign : public WineAgent, public testing::WithParamInterface<SignCase> {};

TEST_P(WineAgentSign, SignsTheTextsUtf8Bytes)
{
    const SignCase& c = GetParam();
    SelectIt();
    BSTR raw = nullptr;
    // The attached flag chooses between an attached and a detached signature.
    const HRESULT hr = m_agent.SignMsgPKCS7(kSignedText, c.hash, c.attached ? VARIANT_TRUE : VARIANT_FALSE, &raw);
    String signature(raw);
    ASSERT_EQ(hr, S_OK) << Hex(static_cast<DWORD>(hr));
    ASSERT_NE(signature, nullptr);
    const std::string text = Narrow(signature.get());
    // The signature must be a single line, with no CR or LF.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);

    // Passes the output directory, which is null when the variable is unset, together with the
    // case, the signature text and the signer's certificate.
    RecordSignature(std::getenv("NPQ_AGENT_SIGNATURE_DIR"), c, "rsa", text, m_cert->pbCertEncoded,
                    m_cert->cbCertEncoded);
}

// Both spellings, "SHA-1" and "sha-1", must sign. Each test's name ends in its label, which also
// becomes part of its key container name.
INSTANTIATE_TEST_SUITE_P(Forms, WineAgentSign,
                         testing::Values(SignCase{"sha1_attached", L"SHA-1", true},
                                         SignCase{"sha1_detached", L"sha-1", false},
                                         SignCase{"sha256_attached", L"SHA-256", true},
                                         SignCase{"sha256_detached", L"SHA-256", false}),
                         [](const testing::TestParamInfo<SignCase>& param) { return param.param.label; });

}  // namespace
