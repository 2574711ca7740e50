// What the Windows build relies on from the system, checked under Wine: a certificate made in the
// user's "MY" store with its key in the system RSA provider, signing through the provider and
// through the message functions, the object encoders, name formatting and localised resources.
// Where Wine is known to differ from Windows the case says so and is skipped under Wine only;
// its expectation stays Windows'.
#include <windows.h>
#include <wincrypt.h>
#include <evntrace.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "smoke_resources.h"
#include "tests/windows/wine_test_support.h"

namespace {

// Both encodings are passed to every certificate, name and message call here, so the X.509 parts
// and the PKCS #7 parts of each blob are handled with this one value.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The test certificate's subject; SetUp's delete loop and FindInMy both match on its common name,
// "Wine Smoke Signer", as a substring of the subject.
constexpr wchar_t kSubject[] = L"CN=Wine Smoke Signer, O=npQuarvex Test, C=CN";

// Deleters for unique_ptr, each releasing the kind of handle its API returns, so a failing ASSERT
// that leaves a test early still closes every store, certificate and message.
struct StoreCloser {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
struct CertFreer {
    void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};
struct MsgCloser {
    void operator()(HCRYPTMSG msg) const { CryptMsgClose(msg); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFreer>;
using MsgPtr = std::unique_ptr<void, MsgCloser>;

// Provider, key and hash handles are integers, not pointers: a small owner for each.
template <typename Handle, BOOL(WINAPI* Release)(Handle)>
class Owned {
public:
    Owned() = default;
    // Copying is deleted because two owners of one integer handle would each release it.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // The handle is released when the owner goes out of scope, including when an ASSERT returns
    // early.
    ~Owned() { reset(); }
    Handle get() const { return m_h; }
    // put() releases any held handle before handing out the slot, so passing it to an acquire call
    // never leaks the previous handle.
    Handle* put()
    {
        reset();
        return &m_h;
    }
    // Zero marks the empty state: Release runs only for a nonzero handle, its BOOL result is
    // ignored, and a second reset does nothing.
    void reset()
    {
        if (m_h != 0) Release(m_h);
        m_h = 0;
    }

private:
    Handle m_h = 0;
};
// CryptReleaseContext takes a flags argument as well, so this wrapper gives it the one-argument
// shape the Owned template needs; CryptDestroyKey and CryptDestroyHash already have that shape.
BOOL WINAPI ReleaseProvider(HCRYPTPROV hProv) { return CryptReleaseContext(hProv, 0); }
using Provider = Owned<HCRYPTPROV, ReleaseProvider>;
using Key = Owned<HCRYPTKEY, CryptDestroyKey>;
using Hash = Owned<HCRYPTHASH, CryptDestroyHash>;

using npq::wintest::Hex;

// Two-call pattern: the call with a null buffer reports the size, the second fills the buffer, and
// the vector is trimmed to the size actually written. An empty result means failure and leaves the
// failing call's error for GetLastError.
std::vector<BYTE> EncodeName(const wchar_t* x500)
{
    DWORD size = 0;
    if (!CertStrToNameW(kEncoding, x500, CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr)) return {};
    std::vector<BYTE> encoded(size);
    if (!CertStrToNameW(kEncoding, x500, CERT_X500_NAME_STR, nullptr, encoded.data(), &size, nullptr)) return {};
    encoded.resize(size);
    return encoded;
}

// Output is cut at 512 wide characters, terminator included; the zeroed buffer makes a failed
// conversion come back as an empty string, since the return value is not checked.
std::wstring NameToString(const CERT_NAME_BLOB& name, DWORD type)
{
    wchar_t text[512] = {};
    CertNameToStrW(kEncoding, const_cast<CERT_NAME_BLOB*>(&name), type, text, 512);
    return text;
}

// Under ctest each test runs in a prefix of its own; run as a whole (the locale runs) the tests
// share one, so each test makes a container of its own and drops the certificates of earlier ones.
class WineMyStore : public testing::Test {
protected:
    // The container name is "npq-wine-smoke-" plus the test name's letters and digits; for
    // "SignedDataVerifiesAndNamesItsSigner/Attached" the slash is dropped, giving
    // "npq-wine-smoke-SignedDataVerifiesAndNamesItsSignerAttached".
    void SetUp() override
    {
        const char* test = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (const char* c = test; *c != '\0'; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) m_container.push_back(static_cast<wchar_t>(*c));
        }
        const wchar_t* kContainer = m_container.c_str();
        Provider provider;
        // CRYPT_NEWKEYSET fails if the container already exists, so in a shared prefix each test
        // must produce a name no earlier test used.
        ASSERT_WIN(CryptAcquireContextW(provider.put(), kContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                        CRYPT_NEWKEYSET));
        {
            Key key;
            // The upper 16 bits of the flags give the key length: 2048 << 16 asks for a 2048-bit
            // key, which is why the signature test expects 256-byte signatures.
            ASSERT_WIN(CryptGenKey(provider.get(), AT_SIGNATURE, (2048U << 16) | CRYPT_EXPORTABLE, key.put()));
        }
        // The provider saves the key when the handle is released; the certificate is made after.
        provider.reset();
        // Reopened without flags so the existing container, with the key just saved, is opened
        // rather than made again.
        ASSERT_WIN(CryptAcquireContextW(provider.put(), kContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0));

        std::vector<BYTE> subject = EncodeName(kSubject);
        ASSERT_FALSE(subject.empty()) << "CertStrToNameW " << Hex(GetLastError());
        CERT_NAME_BLOB subjectBlob{static_cast<DWORD>(subject.size()), subject.data()};
        // These fields tie the certificate to the container; CryptAcquireCertificatePrivateKey
        // later locates the key through them.
        CRYPT_KEY_PROV_INFO keyInfo{};
        keyInfo.pwszContainerName = const_cast<wchar_t*>(kContainer);
        keyInfo.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
        keyInfo.dwProvType = PROV_RSA_AES;
        keyInfo.dwKeySpec = AT_SIGNATURE;
        // The self-signature uses SHA-256 with RSA; the empty parameters blob leaves the
        // algorithm's parameters absent.
        CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<char*>(szOID_RSA_SHA256RSA), {}};
        // Validity times, extensions and the reserved argument are left null, so the function's
        // defaults apply.
        CertPtr made(CertCreateSelfSignCertificate(provider.get(), &subjectBlob, 0, &keyInfo, &algorithm, nullptr,
                                                   nullptr, nullptr));
        ASSERT_TRUE(made) << "CertCreateSelfSignCertificate " << Hex(GetLastError());

        StorePtr my(CertOpenSystemStoreW(0, L"MY"));
        ASSERT_TRUE(my) << "CertOpenSystemStoreW " << Hex(GetLastError());
        // CertDeleteCertificateFromStore frees the context it is given, so each pass searches
        // again from the start with a null previous context until no earlier certificate is left.
        while (PCCERT_CONTEXT earlier = CertFindCertificateInStore(my.get(), kEncoding, 0, CERT_FIND_SUBJECT_STR_W,
                                                                   L"Wine Smoke Signer", nullptr)) {
            CertDeleteCertificateFromStore(earlier);
        }
        // Added only after the deletions, so FindInMy can find no certificate but this test's.
        ASSERT_WIN(CertAddCertificateContextToStore(my.get(), made.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    }

    // The certificate as a later caller finds it: by subject in a newly opened "MY".
    CertPtr FindInMy()
    {
        // A fresh read-only handle, separate from SetUp's, so the test sees only what the store
        // kept after SetUp closed it.
        StorePtr my(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"MY"));
        if (!my) return nullptr;
        return CertPtr(CertFindCertificateInStore(my.get(), kEncoding, 0, CERT_FIND_SUBJECT_STR_W,
                                                  L"Wine Smoke Signer", nullptr));
    }

    std::wstring m_container = L"npq-wine-smoke-";
};

TEST_F(WineMyStore, ReopenedKeySignsAHashThePublicKeyVerifies)
{
    CertPtr cert = FindInMy();
    ASSERT_TRUE(cert);
    Provider provider;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    // With no flags the private key is reached through the certificate's key provider property;
    // callerFree being true means the returned provider is the caller's to release, which the
    // Provider owner does.
    ASSERT_WIN(CryptAcquireCertificatePrivateKey(cert.get(), 0, nullptr, provider.put(), &keySpec, &callerFree));
    EXPECT_EQ(keySpec, static_cast<DWORD>(AT_SIGNATURE));
    EXPECT_TRUE(callerFree);

    const BYTE data[] = "signed by the key in the provider";
    Hash hash;
    ASSERT_WIN(CryptCreateHash(provider.get(), CALG_SHA_256, 0, 0, hash.put()));
    // sizeof data includes the terminating zero, so the hashed bytes cover it too.
    ASSERT_WIN(CryptHashData(hash.get(), data, sizeof data, 0));
    DWORD size = 0;
    ASSERT_WIN(CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, nullptr, &size));
    std::vector<BYTE> signature(size);
    ASSERT_WIN(CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, signature.data(), &size));
    // 256 bytes is the 2048-bit modulus length, 2048 / 8.
    EXPECT_EQ(size, 256U);

    Key publicKey;
    ASSERT_WIN(CryptImportPublicKeyInfo(provider.get(), kEncoding, &cert->pCertInfo->SubjectPublicKeyInfo,
                                        publicKey.put()));
    // The same hash object is verified against the public key decoded from the certificate, not
    // the container's key handle, so a mismatch between certificate and container would fail here.
    ASSERT_WIN(CryptVerifySignatureW(hash.get(), signature.data(), size, publicKey.get(), nullptr, 0));
    // Flipping one bit must make verification fail, showing the check really reads the signature
    // bytes.
    signature[10] ^= 1;
    EXPECT_FALSE(CryptVerifySignatureW(hash.get(), signature.data(), size, publicKey.get(), nullptr, 0));
}

TEST_F(WineMyStore, ProviderListsTheContainer)
{
    Provider provider;
    // A verify context needs no container, yet it can still enumerate the containers of the
    // provider.
    ASSERT_WIN(CryptAcquireContextW(provider.put(), nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    std::vector<std::string> names;
    char name[1024];
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        // The size is reset on every pass because each call overwrites it with the length it
        // returned.
        DWORD size = sizeof name;
        if (!CryptGetProvParam(provider.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flags)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            break;
        }
        names.emplace_back(name);
    }
    // The expected name is the prefix plus this test's name, exactly as SetUp built it.
    EXPECT_NE(std::find(names.begin(), names.end(), "npq-wine-smoke-ProviderListsTheContainer"), names.end());
}

// The message functions that a signer might lean on, attached and detached.
class WineSignMessage : public WineMyStore, public testing::WithParamInterface<bool> {};

TEST_P(WineSignMessage, SignedDataVerifiesAndNamesItsSigner)
{
    const bool detached = GetParam();
    CertPtr cert = FindInMy();
    ASSERT_TRUE(cert);
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    para.pSigningCert = cert.get();
    // Only the hash is named; the signing key comes from the certificate's key provider property
    // set in SetUp.
    para.HashAlgorithm.pszObjId = const_cast<char*>(szOID_NIST_sha256);
    PCCERT_CONTEXT included[] = {cert.get()};
    // Including the certificate makes the message carry it, which the PKCS #7 store check at the
    // end relies on.
    para.cMsgCert = 1;
    para.rgpMsgCert = included;

    const BYTE content[] = "the page's text";
    const BYTE* parts[] = {content};
    DWORD partSizes[] = {sizeof content};
    DWORD size = 0;
    // The second argument chooses detached form, where the content is signed but left out of the
    // blob.
    ASSERT_WIN(CryptSignMessage(&para, detached, 1, parts, partSizes, nullptr, &size));
    std::vector<BYTE> signedData(size);
    ASSERT_WIN(CryptSignMessage(&para, detached, 1, parts, partSizes, signedData.data(), &size));
    signedData.resize(size);

    CRYPT_VERIFY_MESSAGE_PARA verify{};
    verify.cbSize = sizeof verify;
    verify.dwMsgAndCertEncodingType = kEncoding;
    if (detached) {
        // A detached signature carries no content, so the same parts and sizes must be given again
        // to verify it.
        ASSERT_WIN(CryptVerifyDetachedMessageSignature(&verify, 0, signedData.data(), size, 1, parts, partSizes,
                                                       nullptr));
    } else {
        DWORD decodedSize = 0;
        // A null output buffer asks only for the size of the decoded content, which must equal the
        // signed bytes, terminator included.
        ASSERT_WIN(CryptVerifyMessageSignature(&verify, 0, signedData.data(), size, nullptr, &decodedSize, nullptr));
        EXPECT_EQ(decodedSize, sizeof content);
    }

    // Decoding a detached message needs CMSG_DETACHED_FLAG; the single update marked final
    // completes the parse.
    MsgPtr msg(CryptMsgOpenToDecode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(msg);
    ASSERT_WIN(CryptMsgUpdate(msg.get(), signedData.data(), size, TRUE));
    DWORD infoSize = 0;
    ASSERT_WIN(CryptMsgGetParam(msg.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &infoSize));
    std::vector<BYTE> infoBuffer(infoSize);
    ASSERT_WIN(CryptMsgGetParam(msg.get(), CMSG_SIGNER_INFO_PARAM, 0, infoBuffer.data(), &infoSize));
    // The buffer holds the structure followed by the data its pointers refer to, so infoBuffer
    // must outlive signer.
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(infoBuffer.data());
    EXPECT_STREQ(signer->HashAlgorithm.pszObjId, szOID_NIST_sha256);
    // Serial number and issuer together identify the signing certificate in the signer info.
    EXPECT_TRUE(CertCompareIntegerBlob(const_cast<CRYPT_INTEGER_BLOB*>(&signer->SerialNumber),
                                       &cert->pCertInfo->SerialNumber));
    EXPECT_TRUE(CertCompareCertificateName(kEncoding, const_cast<CERT_NAME_BLOB*>(&signer->Issuer),
                                           &cert->pCertInfo->Issuer));

    // The certificates carried in the message open as a store of their own.
    CRYPT_DATA_BLOB blob{size, signedData.data()};
    // The PKCS7 store provider parses the signed blob itself and exposes the certificates it
    // carries.
    StorePtr carried(CertOpenStore(CERT_STORE_PROV_PKCS7, kEncoding, 0, 0, &blob));
    ASSERT_TRUE(carried) << "CertOpenStore(PKCS7) " << Hex(GetLastError());
    CertPtr first(CertEnumCertificatesInStore(carried.get(), nullptr));
    ASSERT_TRUE(first);
    EXPECT_TRUE(CertCompareCertificate(kEncoding, first->pCertInfo, cert->pCertInfo));
}

INSTANTIATE_TEST_SUITE_P(Forms, WineSignMessage, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             // The name suffix each instance gets, so the two forms report as
                             // separate tests and SetUp gives each its own container.
                             return param.param ? "Detached" : "Attached";
                         });

// The standard pieces the RSA SignedData encoder asks the system for, decoded back.
TEST(WineEncodeObject, StandardPiecesRoundTrip)
{
    // Only the first three bytes are set; the other 29 are zero.
    BYTE digestValue[32] = {1, 2, 3};
    CRYPT_ATTR_BLOB digestBlob{};
    std::vector<BYTE> octets;
    {
        CRYPT_DATA_BLOB digest{sizeof digestValue, digestValue};
        DWORD size = 0;
        ASSERT_WIN(CryptEncodeObject(kEncoding, X509_OCTET_STRING, &digest, nullptr, &size));
        octets.resize(size);
        ASSERT_WIN(CryptEncodeObject(kEncoding, X509_OCTET_STRING, &digest, octets.data(), &size));
        // digestBlob points into octets, which is declared outside the block so the encoding stays
        // valid for the cases below.
        digestBlob = {size, octets.data()};
    }
    CRYPT_ATTRIBUTE attribute{const_cast<char*>(szOID_RSA_messageDigest), 1, &digestBlob};
    CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<char*>(szOID_NIST_sha256), {}};
    // The content info reuses the encoded digest as its content bytes.
    CRYPT_CONTENT_INFO content{const_cast<char*>(szOID_RSA_data), digestBlob};
    struct Case {
        const char* name;
        LPCSTR type;
        const void* value;
        bool wineLacks;
    };
    // Wine 8's crypt32 has no encoder for X509_ALGORITHM_IDENTIFIER (it fails with
    // ERROR_FILE_NOT_FOUND, looking for an installable one); Windows encodes it.
    const Case cases[] = {
        {"PKCS_ATTRIBUTE", PKCS_ATTRIBUTE, &attribute, false},
        {"X509_ALGORITHM_IDENTIFIER", X509_ALGORITHM_IDENTIFIER, &algorithm, true},
        {"PKCS_CONTENT_INFO", PKCS_CONTENT_INFO, &content, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases marked wineLacks are skipped only under Wine; on Windows all three are encoded and
        // checked.
        if (c.wineLacks && npq::wintest::RunningUnderWine()) continue;
        DWORD size = 0;
        ASSERT_WIN(CryptEncodeObject(kEncoding, c.type, c.value, nullptr, &size));
        std::vector<BYTE> encoded(size);
        ASSERT_WIN(CryptEncodeObject(kEncoding, c.type, c.value, encoded.data(), &size));
        // 0x30 is the DER tag byte of a SEQUENCE.
        EXPECT_EQ(encoded[0], 0x30) << "each piece is a SEQUENCE";
        DWORD decodedSize = 0;
        // Only the size query is made: success shows the encoding decodes back as the same type.
        ASSERT_WIN(CryptDecodeObjectEx(kEncoding, c.type, encoded.data(), size, 0, nullptr, nullptr, &decodedSize));
    }
}

// Name formatting as the filters and GetSignCertInfo use it.
TEST(WineNames, FormatsAsTheSystemDoes)
{
    std::vector<BYTE> encoded = EncodeName(kSubject);
    ASSERT_FALSE(encoded.empty()) << Hex(GetLastError());
    CERT_NAME_BLOB name{static_cast<DWORD>(encoded.size()), encoded.data()};
    struct Case {
        DWORD type;
        const wchar_t* expected;
    };
    // The plain X.500 form keeps the order given in kSubject; the reverse flag reverses the RDNs;
    // the simple form prints values without attribute names.
    const Case cases[] = {
        {CERT_X500_NAME_STR, L"CN=Wine Smoke Signer, O=npQuarvex Test, C=CN"},
        {CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, L"C=CN, O=npQuarvex Test, CN=Wine Smoke Signer"},
        {CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG,
         L"C=CN, O=npQuarvex Test, CN=Wine Smoke Signer"},
        {CERT_SIMPLE_NAME_STR, L"Wine Smoke Signer, npQuarvex Test, CN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.type));
        EXPECT_EQ(NameToString(name, c.type), c.expected);
    }
}

// A value with a comma comes back quoted unless the caller asks otherwise.
TEST(WineNames, NoQuotingFlagDropsTheQuotes)
{
    // A comma inside a value needs quotes in the string form, both when parsed here and when
    // printed back.
    std::vector<BYTE> quoted = EncodeName(L"CN=\"Bank, Branch\"");
    ASSERT_FALSE(quoted.empty());
    CERT_NAME_BLOB quotedName{static_cast<DWORD>(quoted.size()), quoted.data()};
    EXPECT_EQ(NameToString(quotedName, CERT_X500_NAME_STR), L"CN=\"Bank, Branch\"");
    // Under Wine the test stops after the quoted case; the unquoted expectation stays Windows'
    // own.
    if (npq::wintest::RunningUnderWine()) {
        GTEST_SKIP() << "Wine 8's CertNameToStrW ignores CERT_NAME_STR_NO_QUOTING_FLAG and quotes anyway";
    }
    EXPECT_EQ(NameToString(quotedName, CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG), L"CN=Bank, Branch");
}

TEST_F(WineMyStore, SimpleDisplayNameIsTheCommonName)
{
    CertPtr cert = FindInMy();
    ASSERT_TRUE(cert);
    wchar_t text[256] = {};
    // The returned count includes the terminator, so a value above 1 means a non-empty name.
    ASSERT_GT(CertGetNameStringW(cert.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text, 256), 1U);
    EXPECT_STREQ(text, L"Wine Smoke Signer");
}

// Trace registration: the provider registers and writes nothing when no session listens.
ULONG WINAPI IgnoreControl(WMIDPREQUESTCODE, PVOID, ULONG*, PVOID) { return ERROR_SUCCESS; }

TEST(WineEventTracing, ProviderRegistersWithNoSessionListening)
{
    // A fixed provider GUID, also used as the single trace class registered with it.
    GUID provider = {0x5c4b4f0e, 0x6a1d, 0x4c7e, {0x9d, 0x23, 0x61, 0x0a, 0x3b, 0x77, 0x12, 0xe4}};
    TRACE_GUID_REGISTRATION classes[] = {{&provider, nullptr}};
    TRACEHANDLE registration = 0;
    // IgnoreControl answers enable and disable requests with success and does nothing, since no
    // session is expected to send any.
    ASSERT_EQ(RegisterTraceGuidsW(IgnoreControl, nullptr, &provider, 1, classes, nullptr, nullptr, &registration),
              static_cast<ULONG>(ERROR_SUCCESS));
    // TraceMessage must be exported by advapi32 for code that writes messages once a session
    // listens.
    EXPECT_NE(GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "TraceMessage"), nullptr);
    EXPECT_EQ(UnregisterTraceGuids(registration), static_cast<ULONG>(ERROR_SUCCESS));
}

// The string tables follow the user's interface language; the runner sets it from NPQ_WINE_LOCALE.
TEST(WineResources, StringFollowsTheInterfaceLanguage)
{
    const char* locale = std::getenv("NPQ_WINE_LOCALE");
    // rfind with position 0 is a prefix test, so "zh_CN.UTF-8" counts as Chinese; an unset
    // variable or any other locale expects English, 1033.
    const bool chinese = locale != nullptr && std::string(locale).rfind("zh_CN", 0) == 0;
    EXPECT_EQ(GetUserDefaultUILanguage(), chinese ? 2052 : 1033);
    wchar_t text[64] = {};
    // LoadStringW returns the characters copied without the terminator and 0 when the string is
    // missing from the module's table.
    ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), IDS_SMOKE_GREETING, text, 64), 0);
    EXPECT_STREQ(text, chinese ? L"\u9009\u62e9\u8bc1\u4e66" : L"Select a certificate");
}

} // namespace
