// The agent's selection, information and signing over real certificates in a temporary platform
// root: RSA certificates of "MY" with keys in the shipped RSA provider, SM2 certificates in
// containers of the shipped SM2 provider. Only single-candidate selections: no picker window.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "agent/CryptoAgent.h"
#include "certs/encodings.h"
#include "certs/unregistered_cert.h"
#include "pal/cert_object.h"
#include "pal/oleauto.h"
#include "resources/status_codes.h"
#include "tests/certs/cert_fixture.h"
#include "ui/ui.h"

using namespace certtest;

// Places a selection directly, for certificates that no search would hand out.
struct CryptoAgentTestPeer {
    static void SelectStoreCertificate(CCryptoAgent& agent, PCCERT_CONTEXT certificate) {
        agent.m_pSignCertContext = CertDuplicateCertificateContext(certificate);
        agent.m_bSM2Certificate = FALSE;
    }
    static void SelectContainerRecord(CCryptoAgent& agent, UNREGISTERED_CERT_CONTEXT* record) {
        agent.m_pUnregisteredSignCertContext = record;
        agent.m_bSM2Certificate = TRUE;
    }
    // The state of an agent whose SelectCertificate waits in the picker (null: none open).
    static void SetOpenPicker(CCryptoAgent& agent, PickerCancellation* cancellation) {
        agent.m_pPickerCancellation = cancellation;
    }
};

namespace {

const WCHAR* const kRsa = pal::kRsaSoftProviderName;
const WCHAR* const kSm2 = pal::kSm2SoftProviderName;
const std::u16string kText = u"转账 100.00 元 to account 6222-0000";

std::u16string Take(BSTR s) {
    std::u16string text = s ? std::u16string(s, SysStringLen(s)) : u"<null>";
    SysFreeString(s);
    return text;
}

long RefsOf(PCCERT_CONTEXT certificate) {
    return reinterpret_cast<const pal::cert::ContextBlock*>(certificate)->owner->refs.load();
}

// TZ for the life of the object, read afresh; the earlier zone comes back after.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        m_had ? setenv("TZ", m_old.c_str(), 1) : unsetenv("TZ");
        tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

std::vector<BYTE> DecodeBase64(const std::u16string& text) {
    const std::string narrow = ToU8(text);
    BYTE* data = nullptr;
    int size = 0;
    EXPECT_EQ(S_OK, Base64DecodeEx(narrow.c_str(), static_cast<int>(narrow.size()), &data, &size));
    std::vector<BYTE> out(data, data + size);
    delete[] data;
    return out;
}

// OpenSSL's PKCS7_verify over a SignedData (certificate chain not checked); detached content
// is passed in. Returns the signed content.
bool VerifiesWithOpenSSL(const std::vector<BYTE>& der, const std::string* detached, std::string* content) {
    const unsigned char* p = der.data();
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())), PKCS7_free);
    if (!p7 || p != der.data() + der.size()) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> in(detached ? BIO_new_mem_buf(detached->data(), static_cast<int>(detached->size()))
                                                          : nullptr,
                                                 BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (PKCS7_verify(p7.get(), nullptr, nullptr, in.get(), out.get(), PKCS7_NOVERIFY | PKCS7_BINARY) != 1) return false;
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    content->assign(data, static_cast<std::size_t>(size));
    return true;
}

class AgentOperations : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LANGUAGE", "", 1);
        setenv("LC_ALL", "", 1);
        setenv("LANG", "C.UTF-8", 1);
    }

    // An RSA certificate in "MY" with its key in a container of the shipped RSA provider.
    CertPtr AddRsa(const CertSpec& spec, const std::u16string& container) {
        PutKeyInContainer(kRsa, container, AT_KEYEXCHANGE, GetTestKey(KeyType::Rsa, spec.keyIndex), {});
        return AddToMyStore(MakeCertificate(spec), kRsa, container.c_str(), AT_KEYEXCHANGE);
    }
    // An SM2 certificate stored with the signature key of a container of the shipped SM2 provider.
    std::vector<BYTE> AddSm2(const CertSpec& spec, const std::u16string& container) {
        std::vector<BYTE> der = MakeCertificate(spec);
        PutKeyInContainer(kSm2, container, AT_SIGNATURE, GetTestKey(KeyType::Sm2, spec.keyIndex), der);
        return der;
    }

    HRESULT Select(const char16_t* subject, const char16_t* issuer, const char16_t* serial, const char16_t* providers) {
        VARIANT_BOOL selected = VARIANT_TRUE;
        const HRESULT hr = agent.SelectCertificate(subject, issuer, serial, providers, &selected);
        EXPECT_EQ(hr == S_OK, selected == VARIANT_TRUE);
        return hr;
    }
    std::u16string Info(const char16_t* type, HRESULT expected = S_OK) { return InfoOf(agent, type, expected); }
    static std::u16string InfoOf(CCryptoAgent& of, const char16_t* type, HRESULT expected = S_OK) {
        BSTR info = nullptr;
        EXPECT_EQ(expected, of.GetSignCertInfo(type, &info)) << ToU8(type);
        EXPECT_NE(nullptr, info);
        return Take(info);
    }
    std::u16string Sign(const std::u16string& text, const char16_t* hash, VARIANT_BOOL attach, HRESULT expected = S_OK) {
        BSTR signature = nullptr;
        EXPECT_EQ(expected, agent.SignMsgPKCS7(text.c_str(), hash, attach, &signature));
        if (expected != S_OK) {
            EXPECT_EQ(nullptr, signature);
        }
        return Take(signature);
    }

    TempPlatformRoot root;
    CCryptoAgent agent;
};

TEST_F(AgentOperations, RsaSelectionGivesEveryAttribute) {
    CertSpec spec;
    spec.subject = "/C=CN/O=测试银行/OU=Personal Banking/CN=李四";
    spec.serial = "0x00C3A1";
    CertPtr cert = AddRsa(spec, u"rsa-1");
    ASSERT_EQ(S_OK, Select(u"", u"", u"", u""));

    const std::vector<BYTE> der(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    // Keywords in any letter case; a blank inside one is no keyword.
    EXPECT_EQ(u"CN=李四, OU=Personal Banking, O=测试银行, C=CN", Info(u"subjectdn"));
    EXPECT_EQ(u"CN=李四, OU=Personal Banking, O=测试银行, C=CN", Info(u"SUBJECTDN"));
    EXPECT_EQ(u"李四", Info(u"SubjectCN"));
    // The DER INTEGER needs a zero byte before C3; it is part of the serial.
    EXPECT_EQ(u"00c3a1", Info(u"serialNumber"));
    EXPECT_EQ(u"RSA", Info(u"certtype"));
    EXPECT_EQ(Info(u"SubjectDN"), Info(u"IssuerDN"));  // self-signed
    EXPECT_EQ(40u, Info(u"SubjectKeyId").size());
    EXPECT_EQ(der, DecodeBase64(Info(u"CERTCONTENT")));
    EXPECT_EQ(std::u16string::npos, Info(u"CertContent").find_first_of(u"\r\n"));
    EXPECT_EQ(19u, Info(u"CertTimeFrom").size());
    EXPECT_EQ(u"", Info(u"Subject DN", E_INVALIDARG));
    EXPECT_EQ(S_OK, Select(u"", u"", u"", nullptr));  // a null list is the empty list
}

TEST_F(AgentOperations, ValidityDatesInTheMachinesZone) {
    CertSpec spec;
    spec.expired = true;  // valid only in the year 2000: an expired certificate is still a candidate
    CertPtr cert = AddRsa(spec, u"rsa-1");
    ASSERT_EQ(S_OK, Select(u"", u"", u"", u""));
    SYSTEMTIME notAfter{};
    ASSERT_TRUE(FileTimeToSystemTime(&cert->pCertInfo->NotAfter, &notAfter));

    std::u16string shanghai, utc;
    {
        ScopedZone zone("Asia/Shanghai");
        shanghai = Info(u"CertTimeOut");
    }
    {
        ScopedZone zone("UTC");
        utc = Info(u"CertTimeOut");
    }

    char expected[64];
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d", notAfter.wYear, notAfter.wMonth,
                  notAfter.wDay, notAfter.wHour, notAfter.wMinute, notAfter.wSecond);
    EXPECT_EQ(ToU16(expected), utc);
    // Eight hours later, no daylight saving.
    std::tm t{};
    t.tm_year = notAfter.wYear - 1900;
    t.tm_mon = notAfter.wMonth - 1;
    t.tm_mday = notAfter.wDay;
    t.tm_hour = notAfter.wHour + 8;
    t.tm_min = notAfter.wMinute;
    t.tm_sec = notAfter.wSecond;
    const std::time_t shifted = timegm(&t);
    std::tm back{};
    gmtime_r(&shifted, &back);
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &back);
    EXPECT_EQ(ToU16(expected), shanghai);
}

// 99991231235959Z says the certificate has no well-defined expiry: it is shown as written in every
// zone (converted, it would read "10000-01-01 07:59:59" at UTC+8). Any other instant, even a
// second earlier on that day, is converted as usual.
TEST_F(AgentOperations, NoWellDefinedExpiryIsShownAsWrittenInEveryZone) {
    CertSpec marker, lastDay;
    marker.notBefore = marker.notAfter = "99991231235959Z";
    lastDay.notBefore = lastDay.notAfter = "99991231000000Z";
    CertPtr markerCert = ContextFromDer(MakeCertificate(marker));
    CertPtr lastDayCert = ContextFromDer(MakeCertificate(lastDay));
    ASSERT_TRUE(markerCert && lastDayCert);
    CCryptoAgent lastDayAgent;
    CryptoAgentTestPeer::SelectStoreCertificate(agent, markerCert.get());
    CryptoAgentTestPeer::SelectStoreCertificate(lastDayAgent, lastDayCert.get());

    struct Case {
        const char* zone;
        const char16_t* lastDay;  // 9999-12-31 00:00:00 UTC there
    };
    const Case cases[] = {
        {"UTC", u"9999-12-31 00:00:00"},
        {"Asia/Shanghai", u"9999-12-31 08:00:00"},
        {"Pacific/Kiritimati", u"9999-12-31 14:00:00"},   // UTC+14
        {"America/Los_Angeles", u"9999-12-30 16:00:00"},  // west of UTC
    };
    for (const Case& c : cases) {
        ScopedZone zone(c.zone);
        for (const char16_t* type : {u"CertTimeOut", u"CertTimeFrom"}) {
            EXPECT_EQ(u"9999-12-31 23:59:59", Info(type)) << c.zone << " " << ToU8(type);
            EXPECT_EQ(c.lastDay, InfoOf(lastDayAgent, type)) << c.zone << " " << ToU8(type);
        }
    }
}

TEST_F(AgentOperations, FiltersPickOneOfSeveral) {
    CertSpec alice, bob;
    bob.keyIndex = 1;
    bob.subject = "/C=CN/O=Bank/CN=Bob";
    bob.serial = "0x8A3F2002";
    AddRsa(alice, u"rsa-alice");
    AddRsa(bob, u"rsa-bob");
    // The serial as a viewer prints it (most significant first), either letter case.
    EXPECT_EQ(S_OK, Select(u"", u"", u"8A3F2002", u""));
    EXPECT_EQ(u"Bob", Info(u"SubjectCN"));
    EXPECT_EQ(S_OK, Select(u"CN=Nobody#CN=Alice", u"", u"", u""));
    EXPECT_EQ(u"Alice", Info(u"SubjectCN"));
    EXPECT_EQ(E_INVALIDARG, Select(u"", u"", u"0x01AB", u""));
}

// Page script that an open picker's loop runs finds the agent busy: each working operation is
// refused with 0x800700AA and changes neither the selection nor anything else but the status.
TEST_F(AgentOperations, OperationsWhileThePickerWaitsAreRefused) {
    AddRsa(CertSpec{}, u"rsa-1");
    ASSERT_EQ(S_OK, Select(u"", u"", u"", u""));
    const std::u16string subject = Info(u"SubjectDN");
    const HRESULT busy = HRESULT_FROM_WIN32(ERROR_BUSY);
    EXPECT_EQ(MakeHresult(0x800700AA), busy);

    PickerCancellation cancellation;
    CryptoAgentTestPeer::SetOpenPicker(agent, &cancellation);
    // A search that finds nothing would otherwise drop the selection.
    EXPECT_EQ(busy, Select(u"CN=Nobody", u"", u"", u""));
    EXPECT_EQ(busy, agent.LastError());
    EXPECT_EQ(u"", Info(u"SubjectDN", busy));
    EXPECT_EQ(u"<null>", Sign(kText, u"SHA-256", VARIANT_TRUE, busy));
    BSTR description = nullptr;
    ASSERT_EQ(S_OK, agent.GetLastErrorDesc(&description));
    EXPECT_EQ(u"The requested resource is in use.\r\n\n(0x800700aa)", Take(description));
    CryptoAgentTestPeer::SetOpenPicker(agent, nullptr);

    EXPECT_EQ(subject, Info(u"SubjectDN"));
    EXPECT_EQ(S_OK, agent.LastError());
}

// Two candidates need the picker; without a display it cannot open a window with either owner.
TEST_F(AgentOperations, PickerWithoutADisplay) {
    CertSpec bob;
    bob.keyIndex = 1;
    bob.subject = "/C=CN/O=Bank/CN=Bob";
    AddRsa(CertSpec{}, u"rsa-alice");
    AddRsa(bob, u"rsa-bob");
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(MakeHresult(0x8007057E), Select(u"", u"", u"", u""));
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(u"", Info(u"SubjectCN", NPQ_E_CERTIFICATE_NOT_READY));
    EXPECT_EQ(S_OK, Select(u"CN=Bob", u"", u"", u""));
}

TEST_F(AgentOperations, AFailedSelectionLeavesNone) {
    AddRsa(CertSpec{}, u"rsa-1");
    ASSERT_EQ(S_OK, Select(u"", u"", u"", u""));
    EXPECT_EQ(NPQ_E_NO_CERTIFICATE, Select(u"CN=Nobody", u"", u"", u""));
    for (const char16_t* type : {u"SubjectDN", u"CertType", u"NoSuchKeyword"})
        EXPECT_EQ(u"", Info(type, NPQ_E_CERTIFICATE_NOT_READY));
    Sign(kText, u"SHA-1", VARIANT_FALSE, NPQ_E_CERTIFICATE_NOT_READY);
    // The SM2 search never offers a store certificate.
    EXPECT_EQ(NPQ_E_NO_CERTIFICATE, Select(u"", u"", u"", kSm2));
}

TEST_F(AgentOperations, SelectionSurvivesFailedQueriesAndSignatures) {
    CertSpec spec;
    spec.extensions = "keyUsage = digitalSignature\nsubjectKeyIdentifier = none\n";
    AddRsa(spec, u"rsa-1");
    ASSERT_EQ(S_OK, Select(u"", u"", u"", u""));
    EXPECT_EQ(u"", Info(u"SubjectKeyID", NPQ_E_NO_SUBJECT_KEY_ID));
    Sign(kText, u"SHA256", VARIANT_TRUE, NPQ_E_INVALID_HASH_ALGORITHM);
    Sign(kText, u"", VARIANT_TRUE, E_INVALIDARG);
    Sign(u"", u"SHA-1", VARIANT_TRUE, E_INVALIDARG);
    EXPECT_EQ(u"Alice", Info(u"SubjectCN"));
    BSTR desc = nullptr;
    agent.GetLastErrorDesc(&desc);
    EXPECT_EQ(u"The operation completed successfully.\r\n\n(0x00000000)", Take(desc));
}

TEST_F(AgentOperations, RsaSignaturesVerifyWithOpenSSL) {
    AddRsa(CertSpec{}, u"rsa-1");
    ASSERT_EQ(S_OK, Select(u"", u"", u"", u""));
    const std::string utf8 = ToU8(kText);
    for (const char16_t* hash : {u"SHA-1", u"sha-256"}) {
        std::string content;
        const std::u16string attached = Sign(kText, hash, VARIANT_TRUE);
        ASSERT_EQ(std::u16string::npos, attached.find_first_of(u"\r\n"));
        EXPECT_TRUE(VerifiesWithOpenSSL(DecodeBase64(attached), nullptr, &content)) << ToU8(hash);
        EXPECT_EQ(utf8, content);
        // Any value other than VARIANT_TRUE is detached.
        for (VARIANT_BOOL attach : {VARIANT_FALSE, static_cast<VARIANT_BOOL>(1)}) {
            const std::vector<BYTE> detached = DecodeBase64(Sign(kText, hash, attach));
            EXPECT_TRUE(VerifiesWithOpenSSL(detached, &utf8, &content)) << ToU8(hash);
            const std::string other = utf8 + "!";
            EXPECT_FALSE(VerifiesWithOpenSSL(detached, &other, &content));
        }
    }
}

// The key container goes away between selection and signing: a clear status, no signature, and
// the selection stays for a later attempt.
TEST_F(AgentOperations, KeyContainerDeletedAfterSelection) {
    AddRsa(CertSpec{}, u"rsa-1");
    ASSERT_EQ(S_OK, Select(u"", u"", u"", u""));
    DeleteContainer(kRsa, u"rsa-1");
    Sign(kText, u"SHA-1", VARIANT_TRUE, NTE_BAD_KEYSET);
    CertSpec sm2;
    sm2.keyType = KeyType::Sm2;
    AddSm2(sm2, u"sm2-1");
    ASSERT_EQ(S_OK, Select(u"", u"", u"", kSm2));
    DeleteContainer(kSm2, u"sm2-1");
    Sign(kText, u"", VARIANT_FALSE, NTE_BAD_KEYSET);
    EXPECT_EQ(u"SM2", Info(u"CertType"));
}

TEST_F(AgentOperations, TextThatIsNotUnicodeIsRefused) {
    AddRsa(CertSpec{}, u"rsa-1");
    ASSERT_EQ(S_OK, Select(u"", u"", u"", u""));
    for (const char16_t* text : {u"a\xD800", u"\xDC00z", u"ab\xDBFF\xDBFF"}) {
        BSTR signature = nullptr;
        EXPECT_TRUE(FAILED(agent.SignMsgPKCS7(text, u"SHA-1", VARIANT_TRUE, &signature)));
        EXPECT_EQ(nullptr, signature);
    }
    // A character outside the BMP is a proper pair.
    EXPECT_FALSE(Sign(u"\xD83D\xDD12", u"SHA-1", VARIANT_TRUE).empty());
}

TEST_F(AgentOperations, Sm2SelectionAndSignature) {
    CertSpec spec;
    spec.keyType = KeyType::Sm2;
    spec.subject = "/C=CN/O=测试银行/CN=张三";
    const std::vector<BYTE> der = AddSm2(spec, u"sm2-1");
    // An RSA certificate in "MY" is never an SM2 candidate.
    AddRsa(CertSpec{}, u"rsa-1");
    ASSERT_EQ(S_OK, Select(u"", u"", u"", u"No Such Provider||npQuarvex Software SM2 Provider"));
    EXPECT_EQ(u"SM2", Info(u"CertType"));
    EXPECT_EQ(u"张三", Info(u"SubjectCN"));
    EXPECT_EQ(der, DecodeBase64(Info(u"CertContent")));
    // The hash name is not looked at for SM2.
    for (const char16_t* hash : {u"SHA-1", u"MD5", u""}) {
        const std::vector<BYTE> signedData = DecodeBase64(Sign(kText, hash, VARIANT_TRUE));
        ASSERT_FALSE(signedData.empty());
        // signedData of the national OIDs: 1.2.156.10197.6.1.4.2.2
        const std::vector<BYTE> oid = {0x06, 0x0A, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x06, 0x01, 0x04, 0x02, 0x02};
        EXPECT_NE(signedData.end(), std::search(signedData.begin(), signedData.end(), oid.begin(), oid.end()));
        const std::string text = ToU8(kText);
        const std::vector<BYTE> utf8(text.begin(), text.end());
        EXPECT_NE(signedData.end(), std::search(signedData.begin(), signedData.end(), utf8.begin(), utf8.end()));
    }
    EXPECT_EQ(NPQ_E_NO_CERTIFICATE, Select(u"", u"", u"", u"No Such Provider"));
}

TEST_F(AgentOperations, KeyAlgorithmUnderNeitherPrefix) {
    // An ECDSA certificate passes neither search; placed directly, its type is refused.
    CertPtr cert = ContextFromDer(MakeCertificate(CertSpec{}));
    ASSERT_TRUE(cert);
    const_cast<CRYPT_ALGORITHM_IDENTIFIER&>(cert->pCertInfo->SignatureAlgorithm).pszObjId =
        const_cast<char*>("1.2.840.10045.4.3.2");
    CryptoAgentTestPeer::SelectStoreCertificate(agent, cert.get());
    EXPECT_EQ(u"", Info(u"CertType", NPQ_E_INVALID_KEY_ALGORITHM));
    BSTR desc = nullptr;
    agent.GetLastErrorDesc(&desc);
    EXPECT_EQ(u"Invalid key algorithm.\n(0xa0072401)", Take(desc));
    EXPECT_EQ(u"Alice", Info(u"SubjectCN"));
}

TEST_F(AgentOperations, DestructionReleasesTheSelection) {
    CertPtr rsa = ContextFromDer(MakeCertificate(CertSpec{}));
    CertSpec sm2Spec;
    sm2Spec.keyType = KeyType::Sm2;
    CertPtr sm2 = ContextFromDer(MakeCertificate(sm2Spec));
    ASSERT_TRUE(rsa && sm2);
    {
        CCryptoAgent scoped;
        CryptoAgentTestPeer::SelectStoreCertificate(scoped, rsa.get());
        EXPECT_EQ(2, RefsOf(rsa.get()));
    }
    EXPECT_EQ(1, RefsOf(rsa.get()));
    {
        CCryptoAgent scoped;
        UNREGISTERED_CERT_CONTEXT* record = nullptr;
        ASSERT_EQ(S_OK, CertCreateUnregisteredCertContext(u"c", sm2.get(), kSm2, AT_SIGNATURE, &record));
        CryptoAgentTestPeer::SelectContainerRecord(scoped, record);
        EXPECT_EQ(2, RefsOf(sm2.get()));
    }
    EXPECT_EQ(1, RefsOf(sm2.get()));
}

}  // namespace
