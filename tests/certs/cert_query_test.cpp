// Attribute readers and their dispatcher over certificates made by openssl.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <memory>
#include <string>
#include <vector>

#include "resources/status_codes.h"
#include "certs/cert_query.h"
#include "tests/certs/cert_fixture.h"
#include "tests/certs/name_cases.h"

using namespace certtest;

namespace {

// Checks the certificate attribute readers, mostly through the QueryCertContextInfo dispatcher,
// against certificates that openssl makes from CertSpec values inside a fresh platform root for
// each test. Text and byte results come back in buffers the reader allocates, and the tests
// release those with delete[] through Owned. Key usage and validity times are written instead into
// storage the caller supplies, with the size set to the byte count. Failure cases fill the last
// error with kPoison before the call, then check which code the reader left there, or that it left
// the value alone.
constexpr DWORD kPoison = 0xdeadbeef;

// Owned holds a buffer returned by a reader, so it is released with delete[] when the scope ends,
// including after a failed ASSERT returns early.
template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};
template <typename T>
using Owned = std::unique_ptr<T[], ArrayDeleter<T>>;

class CertQueryTest : public ::testing::Test {
protected:
    // Each test has its own root, so store entries and containers that one test makes are absent
    // in the next.
    TempPlatformRoot m_root;

    // Reads a text info type through the dispatcher; expects success.
    std::u16string QueryText(PCCERT_CONTEXT certificate, DWORD infoType, DWORD* size = nullptr) {
        // Both outputs start empty, so a failed call leaves nothing to free and the result falls
        // back to an empty string. The count is passed out as the dispatcher reported it, so
        // callers can check whether it includes the terminator.
        LPWSTR text = nullptr;
        DWORD count = 0;
        EXPECT_EQ(QueryCertContextInfo(certificate, infoType, &text, &count), S_OK);
        // The u16string built below copies the text before this owner frees the buffer at return.
        Owned<WCHAR> owner(text);
        if (size) *size = count;
        return text ? std::u16string(text) : std::u16string();
    }
};

// For every name case, both styles must match the table's strings, and the size counts the
// terminating null. For example, a 20-character name reports 21.
TEST_F(CertQueryTest, SubjectNamesInBothStyles) {
    for (const namecases::NameCase& c : namecases::kNameCases) {
        SCOPED_TRACE(c.subject);
        CertSpec spec;
        spec.subject = c.subject;
        CertPtr certificate = ContextFromDer(MakeCertificate(spec));
        ASSERT_TRUE(certificate);

        DWORD size = 0;
        const std::u16string x500 = QueryText(certificate.get(), CERT_CONTEXT_INFO_SUBJECT_DN, &size);
        EXPECT_EQ(ToU8(x500), c.x500);
        EXPECT_EQ(size, x500.size() + 1);
        const std::u16string simple = QueryText(certificate.get(), CERT_CONTEXT_INFO_SUBJECT_NAME, &size);
        EXPECT_EQ(ToU8(simple), c.simple);
        EXPECT_EQ(size, simple.size() + 1);
        // Self-signed: the issuer is the subject, always in the X.500 form.
        EXPECT_EQ(ToU8(QueryText(certificate.get(), CERT_CONTEXT_INFO_ISSUER_DN)), c.x500);
    }
}

// The CA uses key index 1 while the user keeps index 0, so the two certificates have different
// keys. The user certificate is signed with the CA key and carries the CA's subject as its issuer
// name.
TEST_F(CertQueryTest, IssuerAndCommonNameOfAnIssuedCertificate) {
    for (const namecases::IssuedCase& c : namecases::kIssuedCases) {
        SCOPED_TRACE(c.subject);
        CertSpec ca;
        ca.subject = c.issuerSubject;
        ca.keyIndex = 1;
        // The CA gets its own extension section in place of the default digitalSignature one used
        // by the user certificate.
        ca.extensions = "basicConstraints = CA:TRUE\nkeyUsage = keyCertSign\n";
        CertSpec user;
        user.subject = c.subject;
        user.issuer = &ca;
        CertPtr certificate = ContextFromDer(MakeCertificate(user));
        ASSERT_TRUE(certificate);

        DWORD size = 0;
        const std::u16string issuer = QueryText(certificate.get(), CERT_CONTEXT_INFO_ISSUER_DN, &size);
        EXPECT_EQ(ToU8(issuer), c.issuerX500);
        EXPECT_EQ(size, issuer.size() + 1);
        // Without a common name the system picks another attribute; the reader still succeeds.
        const std::u16string cn = QueryText(certificate.get(), CERT_CONTEXT_INFO_SUBJECT_CN, &size);
        EXPECT_EQ(ToU8(cn), c.commonName);
        EXPECT_EQ(size, cn.size() + 1);
    }
}

// The serial is read back reversed from its big-endian encoding. 0x01AB is encoded as 01 AB and
// comes back as AB 01. 0x80112233 gets a leading 00 in the encoding, and that 00 comes back last.
TEST_F(CertQueryTest, SerialNumberLeastSignificantByteFirst) {
    struct {
        const char* serial;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"0x01AB", {0xAB, 0x01}},
        // The sign byte of the encoding is kept.
        {"0x80112233", {0x33, 0x22, 0x11, 0x80, 0x00}},
        {"0x05", {0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        CertSpec spec;
        spec.serial = c.serial;
        CertPtr certificate = ContextFromDer(MakeCertificate(spec));
        BYTE* serial = nullptr;
        DWORD size = 0;
        ASSERT_EQ(QueryCertContextInfo(certificate.get(), CERT_CONTEXT_INFO_SERIAL_NUMBER, &serial, &size), S_OK);
        Owned<BYTE> owner(serial);
        EXPECT_EQ(std::vector<BYTE>(serial, serial + size), c.bytes);
    }
}

// The result is a 4-byte DWORD holding only the first byte of the key-usage bit string.
// digitalSignature and nonRepudiation give 0x80 | 0x40 = 0xC0, and keyEncipherment alone gives
// 0x20.
TEST_F(CertQueryTest, KeyUsageFirstByte) {
    struct {
        const char* extensions;
        HRESULT status;
        DWORD value;
    } cases[] = {
        {kSignAndNonRepudiation, S_OK, 0xC0},
        {kKeyEnciphermentOnly, S_OK, 0x20},
        {"keyUsage = decipherOnly\n", S_OK, 0},  // the ninth bit is not reported
        {kNoExtensions, NPQ_E_NO_KEY_USAGE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extensions);
        CertSpec spec;
        spec.extensions = c.extensions;
        CertPtr certificate = ContextFromDer(MakeCertificate(spec));
        // The preset differs from every expected value, so a success that wrote nothing would fail
        // the comparison.
        DWORD value = 0x55;
        DWORD size = 0;
        EXPECT_EQ(QueryCertContextInfo(certificate.get(), CERT_CONTEXT_INFO_KEY_USAGE, &value, &size), c.status);
        if (c.status == S_OK) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(size, 4u);
        }
    }
}

// The default CertSpec asks for a hash subject key identifier, so the bytes read back must equal
// the 20-byte digest computed below.
TEST_F(CertQueryTest, SubjectKeyIdentifier) {
    CertSpec with;
    CertPtr certificate = ContextFromDer(MakeCertificate(with));
    BYTE* keyId = nullptr;
    DWORD size = 0;
    ASSERT_EQ(QueryCertContextInfo(certificate.get(), CERT_CONTEXT_INFO_SUBJECT_KEY_ID, &keyId, &size), S_OK);
    Owned<BYTE> owner(keyId);
    // openssl's "hash" identifier: SHA-1 of the public key bits.
    const CRYPT_BIT_BLOB& key = certificate->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    BYTE expected[SHA_DIGEST_LENGTH];
    SHA1(key.pbData, key.cbData, expected);
    EXPECT_EQ(std::vector<BYTE>(keyId, keyId + size), std::vector<BYTE>(expected, expected + SHA_DIGEST_LENGTH));

    // Presence test only: nothing allocated.
    EXPECT_EQ(GetCertSubjectKeyID(certificate.get(), nullptr, nullptr), S_OK);

    CertSpec without;
    without.extensions = kNoExtensions;
    CertPtr bare = ContextFromDer(MakeCertificate(without));
    EXPECT_EQ(GetCertSubjectKeyID(bare.get(), nullptr, nullptr), NPQ_E_NO_SUBJECT_KEY_ID);
    keyId = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(QueryCertContextInfo(bare.get(), CERT_CONTEXT_INFO_SUBJECT_KEY_ID, &keyId, &size),
              NPQ_E_NO_SUBJECT_KEY_ID);
}

// With expired set, openssl gives the certificate the year-2000 validity. Each bound is read into
// a 16-byte SYSTEMTIME and must be exactly midnight on January 1.
TEST_F(CertQueryTest, ValidityDatesInUtc) {
    CertSpec spec;
    spec.expired = true;  // 2000-01-01 to 2001-01-01
    spec.serial = "0x1234";
    CertPtr certificate = ContextFromDer(MakeCertificate(spec));
    ASSERT_TRUE(certificate);

    SYSTEMTIME notAfter{}, notBefore{};
    DWORD size = 0;
    EXPECT_EQ(QueryCertContextInfo(certificate.get(), CERT_CONTEXT_INFO_NOT_AFTER, &notAfter, &size), S_OK);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(QueryCertContextInfo(certificate.get(), CERT_CONTEXT_INFO_NOT_BEFORE, &notBefore, &size), S_OK);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(notBefore.wYear, 2000);
    EXPECT_EQ(notAfter.wYear, 2001);
    for (const SYSTEMTIME& t : {notBefore, notAfter}) {
        EXPECT_EQ(t.wMonth, 1);
        EXPECT_EQ(t.wDay, 1);
        EXPECT_EQ(t.wHour, 0);
        EXPECT_EQ(t.wMinute, 0);
        EXPECT_EQ(t.wSecond, 0);
    }
}

// The key goes into the RSA software container first. The store entry then gets a key-provider
// property naming that provider and container, which the two text readers report back. Their sizes
// leave out the terminator, unlike the name readers.
TEST_F(CertQueryTest, ProviderAndContainerOfThePrivateKey) {
    const std::vector<BYTE> der = MakeCertificate(CertSpec{});
    PutKeyInContainer(pal::kRsaSoftProviderName, u"alice-key", AT_KEYEXCHANGE, GetTestKey(KeyType::Rsa), {});
    CertPtr stored = AddToMyStore(der, pal::kRsaSoftProviderName, u"alice-key", AT_KEYEXCHANGE);
    ASSERT_TRUE(stored);

    DWORD size = 0;
    const std::u16string provider = QueryText(stored.get(), CERT_CONTEXT_INFO_PROVIDER_NAME, &size);
    EXPECT_EQ(provider, std::u16string(pal::kRsaSoftProviderName));
    EXPECT_EQ(size, provider.size());  // without the terminator
    const std::u16string container = QueryText(stored.get(), CERT_CONTEXT_INFO_CONTAINER_NAME, &size);
    EXPECT_EQ(container, u"alice-key");
    EXPECT_EQ(size, container.size());

    // Another certificate, in no store and without a key: the acquisition's code, no buffer.
    CertSpec otherSpec;
    otherSpec.serial = "0x77";
    CertPtr other = ContextFromDer(MakeCertificate(otherSpec));
    // The output is preset to a non-null value, so the check below shows that the failure writes
    // null into it.
    LPWSTR text = reinterpret_cast<LPWSTR>(1);
    // The acquisition's code must replace the poison in the last error, as well as being returned.
    SetLastError(kPoison);
    EXPECT_EQ(QueryCertContextInfo(other.get(), CERT_CONTEXT_INFO_PROVIDER_NAME, &text, &size),
              CRYPT_E_NO_KEY_PROPERTY);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY));
    EXPECT_EQ(text, nullptr);
    SetLastError(kPoison);
    // The direct container-name reader, called with no size pointer, fails the same way.
    EXPECT_EQ(GetCertContainerName(other.get(), &text, nullptr), CRYPT_E_NO_KEY_PROPERTY);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY));
}

// The value 0, the value 12 and the largest DWORD fall outside the dispatcher's cases. The
// dispatcher returns its own code, keeps the poisoned last error and leaves the output null.
TEST_F(CertQueryTest, UnknownInfoTypesAreRefused) {
    CertPtr certificate = ContextFromDer(MakeCertificate(CertSpec{}));
    for (DWORD type : {0u, 12u, 0xFFFFFFFFu}) {
        LPWSTR text = nullptr;
        DWORD size = 0;
        SetLastError(kPoison);
        EXPECT_EQ(QueryCertContextInfo(certificate.get(), type, &text, &size), NPQ_E_QUERY_TYPE_NOT_SUPPORTED);
        EXPECT_EQ(GetLastError(), kPoison);
        EXPECT_EQ(text, nullptr);
    }
}

// A verify-only context needs no container. PP_NAME comes back as a narrow string with a null
// terminator, and its size counts that terminator.
TEST_F(CertQueryTest, ProviderParameters) {
    HCRYPTPROV hProv = 0;
    ASSERT_TRUE(CryptAcquireContextW(&hProv, nullptr, pal::kSm2SoftProviderName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    BYTE* name = nullptr;
    DWORD size = 0;
    EXPECT_EQ(GetProviderInfo(hProv, PP_NAME, &name, &size), S_OK);
    Owned<BYTE> owner(name);
    ASSERT_NE(name, nullptr);
    const std::string text(reinterpret_cast<const char*>(name));
    EXPECT_EQ(text, ToU8(pal::kSm2SoftProviderName));
    EXPECT_EQ(size, text.size() + 1);
    CryptReleaseContext(hProv, 0);

    // A released handle: the provider layer's code passes unchanged, no buffer.
    name = reinterpret_cast<BYTE*>(1);
    SetLastError(kPoison);
    EXPECT_EQ(GetProviderInfo(hProv, PP_NAME, &name, &size), NTE_BAD_UID);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
    EXPECT_EQ(name, nullptr);
}

}  // namespace
