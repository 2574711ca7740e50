// Key containers, provider parameters, keys and stored certificates of both shipped providers,
// through the CryptoAPI calls of pal/.
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "tests/providers/provider_fixture.h"

namespace provtest {
namespace {

class ContainerTest : public PlatformRootTest, public ::testing::WithParamInterface<const ProviderCase*> {
protected:
    const WCHAR* Provider() const { return GetParam()->name; }
    EVP_PKEY* Key(int index = 0) const { return TestKey(GetParam()->alg, index); }
    // Returns a key of the provider's other algorithm, which the provider must refuse to import.
    EVP_PKEY* ForeignKey() const { return TestKey(GetParam()->alg == Alg::Rsa ? Alg::Sm2 : Alg::Rsa); }

    // Acquisition that must fail: the exact last error, and the handle left 0.
    DWORD AcquireFails(const WCHAR* container, DWORD flags) const {
        // Preset to nonzero, so the check for 0 proves a failed acquire clears the handle. A
        // handle set to something else is released, so it does not leak into later cases.
        HCRYPTPROV prov = 0x1234;
        SetLastError(kPoison);
        EXPECT_FALSE(CryptAcquireContextW(&prov, container, Provider(), PROV_RSA_FULL, flags));
        EXPECT_EQ(prov, 0u);
        if (prov && prov != 0x1234) CryptReleaseContext(prov, 0);
        return GetLastError();
    }
};

// Two-pass i2d_PUBKEY. The first call with null returns the length, and the second writes the DER
// through p, which it moves forward.
Bytes Spki(EVP_PKEY* key) {
    const int size = i2d_PUBKEY(key, nullptr);
    Bytes der(static_cast<std::size_t>(size));
    unsigned char* p = der.data();
    i2d_PUBKEY(key, &p);
    return der;
}

// Size query first, then the read. The vector is cut to the size the second call reports.
Bytes KeyCertificate(HCRYPTKEY key) {
    DWORD size = 0;
    EXPECT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0)) << std::hex << GetLastError();
    Bytes der(size);
    EXPECT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, der.data(), &size, 0)) << std::hex << GetLastError();
    der.resize(size);
    return der;
}

// A CRYPT_DELETEKEYSET acquisition returns no context, so the handle comes back as 0.
TEST_P(ContainerTest, CreateOpenDeleteContainer) {
    ProvHandle prov;
    Acquire(&prov, Provider(), "alpha", CRYPT_NEWKEYSET);
    EXPECT_EQ(AcquireFails(u"alpha", CRYPT_NEWKEYSET), Code(NTE_EXISTS));
    // Upper-case "ALPHA" hits the existing "alpha", because container names are compared without
    // case.
    EXPECT_EQ(AcquireFails(u"ALPHA", CRYPT_NEWKEYSET), Code(NTE_EXISTS)) << "names compare without case";
    ProvHandle reopened;
    Acquire(&reopened, Provider(), "alpha", 0);

    HCRYPTPROV deleted = 0x1234;
    ASSERT_TRUE(CryptAcquireContextW(&deleted, u"alpha", Provider(), PROV_RSA_FULL, CRYPT_DELETEKEYSET))
        << std::hex << GetLastError();
    EXPECT_EQ(deleted, 0u);
    EXPECT_EQ(AcquireFails(u"alpha", 0), Code(NTE_BAD_KEYSET));
    EXPECT_EQ(AcquireFails(u"alpha", CRYPT_DELETEKEYSET), Code(NTE_BAD_KEYSET));
    // A context still open on the deleted container reports it gone instead of finding keys.
    KeyHandle key;
    SetLastError(kPoison);
    EXPECT_FALSE(CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, key.out()));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_KEYSET));
}

// Name checks come before the lookup. A null or empty name, a backslash, more than 255 UTF-16
// units (256 here) or an unpaired surrogate all give NTE_BAD_KEYSET_PARAM. Contradictory or
// unknown flags give NTE_BAD_FLAGS.
TEST_P(ContainerTest, AcquisitionsThatMustFail) {
    const std::u16string tooLong(256, u'x');
    struct Case {
        const char* what;
        const WCHAR* container;
        DWORD flags;
        HRESULT expected;
    } cases[] = {
        {"no container", nullptr, 0, NTE_BAD_KEYSET_PARAM},
        {"empty container", u"", 0, NTE_BAD_KEYSET_PARAM},
        {"new without a name", nullptr, CRYPT_NEWKEYSET, NTE_BAD_KEYSET_PARAM},
        {"backslash", u"a\\b", CRYPT_NEWKEYSET, NTE_BAD_KEYSET_PARAM},
        {"over 255 units", tooLong.c_str(), CRYPT_NEWKEYSET, NTE_BAD_KEYSET_PARAM},
        {"lone surrogate", u"a\xD800z", CRYPT_NEWKEYSET, NTE_BAD_KEYSET_PARAM},
        {"missing", u"never-made", 0, NTE_BAD_KEYSET},
        {"verify with a name", u"never-made", CRYPT_VERIFYCONTEXT, NTE_BAD_FLAGS},
        {"new and delete", u"x", CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET, NTE_BAD_FLAGS},
        {"unknown flag", u"x", 0x4, NTE_BAD_FLAGS},
        {"one bit of CRYPT_VERIFYCONTEXT", nullptr, 0x40000000, NTE_BAD_FLAGS},
    };
    for (const Case& c : cases) EXPECT_EQ(AcquireFails(c.container, c.flags), Code(c.expected)) << c.what;
}

TEST_P(ContainerTest, KeysAndCertificatesSurviveReleaseAndReacquire) {
    const Bytes exchangeCert = MakeCertificate(Key(0), "exchange");
    const Bytes signatureCert = MakeCertificate(Key(1), "signature");
    {
        ProvHandle prov;
        Acquire(&prov, Provider(), "kept", CRYPT_NEWKEYSET);
        ImportWithCertificate(prov.get(), Key(0), AT_KEYEXCHANGE, exchangeCert);
        ImportWithCertificate(prov.get(), Key(1), AT_SIGNATURE, signatureCert);
    }
    ProvHandle prov;
    Acquire(&prov, Provider(), "kept", 0);
    KeyHandle exchange;
    KeyHandle signature;
    ASSERT_TRUE(CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, exchange.out())) << std::hex << GetLastError();
    ASSERT_TRUE(CryptGetUserKey(prov.get(), AT_SIGNATURE, signature.out())) << std::hex << GetLastError();
    EXPECT_EQ(ExportedSpki(exchange.get()), Spki(Key(0)));
    EXPECT_EQ(ExportedSpki(signature.get()), Spki(Key(1)));
    EXPECT_EQ(KeyCertificate(exchange.get()), exchangeCert);
    EXPECT_EQ(KeyCertificate(signature.get()), signatureCert);
}

// A verification context holds no keys at all. Asking it for either spec gives NTE_NO_KEY, the
// same as a container that has only the other spec.
TEST_P(ContainerTest, MissingKeySpecIsNoKey) {
    ProvHandle prov;
    Acquire(&prov, Provider(), "half", CRYPT_NEWKEYSET);
    Import(prov.get(), Key(), AT_KEYEXCHANGE);
    ProvHandle verify;
    Acquire(&verify, Provider(), "", CRYPT_VERIFYCONTEXT);
    struct Case {
        HCRYPTPROV prov;
        DWORD spec;
    } cases[] = {{prov.get(), AT_SIGNATURE}, {verify.get(), AT_KEYEXCHANGE}, {verify.get(), AT_SIGNATURE}};
    for (const Case& c : cases) {
        HCRYPTKEY key = 0x1234;
        SetLastError(kPoison);
        EXPECT_FALSE(CryptGetUserKey(c.prov, c.spec, &key));
        EXPECT_EQ(GetLastError(), Code(NTE_NO_KEY)) << "spec " << c.spec;
        EXPECT_EQ(key, 0u);
    }
}

TEST_P(ContainerTest, StoredCertificate) {
    ProvHandle prov;
    Acquire(&prov, Provider(), "certs", CRYPT_NEWKEYSET);
    Import(prov.get(), Key(), AT_SIGNATURE);
    KeyHandle key;
    ASSERT_TRUE(CryptGetUserKey(prov.get(), AT_SIGNATURE, key.out()));

    DWORD size = 0;
    SetLastError(kPoison);
    EXPECT_FALSE(CryptGetKeyParam(key.get(), KP_CERTIFICATE, nullptr, &size, 0));
    EXPECT_EQ(GetLastError(), Code(NTE_NOT_FOUND));

    const Bytes other = MakeCertificate(Key(1), "someone else");
    SetLastError(kPoison);
    // CryptSetKeyParam takes no length, so the certificate's size comes from its own DER. A
    // certificate for another public key is refused.
    EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_CERTIFICATE, other.data(), 0));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_PUBLIC_KEY));

    const Bytes cert = MakeCertificate(Key(), "holder");
    ASSERT_TRUE(CryptSetKeyParam(key.get(), KP_CERTIFICATE, cert.data(), 0)) << std::hex << GetLastError();
    EXPECT_EQ(KeyCertificate(key.get()), cert);
    // A 10-byte buffer is too small. The call fails with ERROR_MORE_DATA and reports the full
    // certificate size.
    size = 10;
    Bytes small(size);
    SetLastError(kPoison);
    EXPECT_FALSE(CryptGetKeyParam(key.get(), KP_CERTIFICATE, small.data(), &size, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, cert.size());

    // Importing the same key again keeps the certificate; another key drops it.
    Import(prov.get(), Key(), AT_SIGNATURE);
    // The same key handle is read after each import, so it shows the container's current state.
    EXPECT_EQ(KeyCertificate(key.get()), cert);
    Import(prov.get(), Key(1), AT_SIGNATURE);
    SetLastError(kPoison);
    EXPECT_FALSE(CryptGetKeyParam(key.get(), KP_CERTIFICATE, nullptr, &size, 0));
    EXPECT_EQ(GetLastError(), Code(NTE_NOT_FOUND));
}

TEST_P(ContainerTest, ImportsThatMustFail) {
    ProvHandle prov;
    Acquire(&prov, Provider(), "imports", CRYPT_NEWKEYSET);
    ProvHandle verify;
    Acquire(&verify, Provider(), "", CRYPT_VERIFYCONTEXT);
    Bytes good = KeyBlob(Key(), AT_SIGNATURE);
    Bytes foreign = KeyBlob(ForeignKey(), AT_SIGNATURE);
    // publicType swaps the first byte for the public blob type. badSpec sets byte 4 to 3, an
    // invalid key spec. truncated drops the last byte, so the stated length runs past the data.
    Bytes publicType = good;
    publicType[0] = NPQ_SPKI_PUBLICKEYBLOB;
    Bytes badSpec = good;
    badSpec[4] = 3;
    Bytes truncated(good.begin(), good.end() - 1);
    struct Case {
        const char* what;
        HCRYPTPROV prov;
        const Bytes* blob;
        HRESULT expected;
    } cases[] = {
        {"key of the other algorithm", prov.get(), &foreign, NTE_BAD_DATA},
        {"public blob type", prov.get(), &publicType, NTE_BAD_TYPE},
        {"key spec 3", prov.get(), &badSpec, NTE_BAD_DATA},
        {"length beyond the data", prov.get(), &truncated, NTE_BAD_DATA},
        {"verification context", verify.get(), &good, NTE_PERM},
    };
    for (const Case& c : cases) {
        HCRYPTKEY key = 0x1234;
        SetLastError(kPoison);
        EXPECT_FALSE(CryptImportKey(c.prov, c.blob->data(), static_cast<DWORD>(c.blob->size()), 0, 0, &key)) << c.what;
        EXPECT_EQ(GetLastError(), Code(c.expected)) << c.what;
        EXPECT_EQ(key, 0u) << c.what;
    }
    KeyHandle none;
    SetLastError(kPoison);
    EXPECT_FALSE(CryptGetUserKey(prov.get(), AT_SIGNATURE, none.out())) << "a failed import stores nothing";
    EXPECT_EQ(GetLastError(), Code(NTE_NO_KEY));
}

TEST_P(ContainerTest, ProviderParameters) {
    ProvHandle prov;
    Acquire(&prov, Provider(), "params", CRYPT_NEWKEYSET);
    ProvHandle verify;
    Acquire(&verify, Provider(), "", CRYPT_VERIFYCONTEXT);
    const std::u16string name(Provider());
    // Each UTF-16 unit is narrowed to one char, so expectedName holds one byte per character.
    const std::string expectedName(name.begin(), name.end());  // the shipped names are ASCII

    EXPECT_EQ(GetProvText(prov.get(), PP_NAME), expectedName);
    EXPECT_EQ(GetProvText(verify.get(), PP_NAME), expectedName);
    EXPECT_EQ(GetProvText(prov.get(), PP_CONTAINER), "params");
    const Bytes impType = GetProvParam(prov.get(), PP_IMPTYPE);
    ASSERT_EQ(impType.size(), sizeof(DWORD));
    DWORD bits = 0;
    std::memcpy(&bits, impType.data(), sizeof(bits));
    EXPECT_EQ(bits, CRYPT_IMPL_SOFTWARE);
    EXPECT_EQ(bits & (CRYPT_IMPL_HARDWARE | CRYPT_IMPL_REMOVABLE), 0u);

    // A 3-byte buffer is too small. The size comes back as the name's length plus its terminating
    // null.
    DWORD size = 3;
    Bytes small(size);
    SetLastError(kPoison);
    EXPECT_FALSE(CryptGetProvParam(prov.get(), PP_NAME, small.data(), &size, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, expectedName.size() + 1);

    struct Case {
        HCRYPTPROV prov;
        DWORD param;
        HRESULT expected;
    } cases[] = {{verify.get(), PP_CONTAINER, NTE_BAD_KEYSET}, {prov.get(), 99, NTE_BAD_TYPE}};
    for (const Case& c : cases) {
        size = 0;
        SetLastError(kPoison);
        EXPECT_FALSE(CryptGetProvParam(c.prov, c.param, nullptr, &size, 0));
        EXPECT_EQ(GetLastError(), Code(c.expected)) << "parameter " << c.param;
    }
}

TEST_P(ContainerTest, EnumContainersGivesLongestThenEveryName) {
    // Created shortest first, so a buffer sized on the first name would be too small; the longest
    // is counted in UTF-8 bytes (11 characters, 33 bytes).
    const std::vector<std::string> made = {"abcd", "0123456789", std::string(30, 'n'),
                                           "\xE5\xAF\x86\xE9\x92\xA5\xE5\xAE\xB9\xE5\x99\xA8\xE7\x94\xB2\xE4\xB9\x99"
                                           "\xE4\xB8\x99\xE4\xB8\x81\xE6\x88\x8A\xE5\xB7\xB1\xE5\xBA\x9A"};
    // Checks that the byte sequence above is 33 bytes long, the length the maximum below is built
    // on.
    ASSERT_EQ(made.back().size(), 33u);
    for (const std::string& name : made) {
        ProvHandle prov;
        Acquire(&prov, Provider(), name, CRYPT_NEWKEYSET);
    }
    // The other provider's containers are its own.
    const WCHAR* other = GetParam()->alg == Alg::Rsa ? pal::kSm2SoftProviderName : pal::kRsaSoftProviderName;
    ProvHandle foreign;
    // This name is longer than any of the provider's own. Because it belongs to the other
    // provider, it must not raise the maximum or appear in the walk.
    Acquire(&foreign, other, "of-the-other-provider-and-longest-of-all", CRYPT_NEWKEYSET);

    ProvHandle verify;
    Acquire(&verify, Provider(), "", CRYPT_VERIFYCONTEXT);
    DWORD longest = 0;
    // With CRYPT_FIRST and no buffer, the size is that of the longest name plus its null, 33 + 1 =
    // 34, and not that of the first name.
    ASSERT_TRUE(CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, nullptr, &longest, CRYPT_FIRST));
    EXPECT_EQ(longest, 34u);

    DWORD end = 0;
    // end receives the last error that ended the walk.
    std::vector<std::string> names = EnumContainers(verify.get(), &end);
    EXPECT_EQ(end, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    std::vector<std::string> expected = made;
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    // A context on a container walks them all too, and deleting one takes it out of the walk.
    HCRYPTPROV gone = 0;
    ASSERT_TRUE(CryptAcquireContextW(&gone, u"abcd", Provider(), PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    ProvHandle named;
    Acquire(&named, Provider(), "0123456789", 0);
    end = 0;
    // The walk from a context on a named container sees the three names left after "abcd" was
    // deleted.
    EXPECT_EQ(EnumContainers(named.get(), &end).size(), made.size() - 1);
    EXPECT_EQ(end, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

TEST_P(ContainerTest, EnumContainersShortBufferDoesNotSkipAName) {
    for (const char* name : {"c1", "c2", "c3"}) {
        ProvHandle prov;
        Acquire(&prov, Provider(), name, CRYPT_NEWKEYSET);
    }
    ProvHandle verify;
    Acquire(&verify, Provider(), "", CRYPT_VERIFYCONTEXT);
    char buffer[16] = {};
    DWORD size = sizeof(buffer);
    ASSERT_TRUE(CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buffer), &size, CRYPT_FIRST));
    EXPECT_STREQ(buffer, "c1");
    // The size query with CRYPT_FIRST does not move the walk either.
    ASSERT_TRUE(CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST));
    // A 1-byte buffer cannot hold "c2". The call must fail with ERROR_MORE_DATA, report 3 bytes
    // ("c2" plus null) and leave the walk where it was, so the next call still returns "c2".
    size = 1;
    SetLastError(kPoison);
    EXPECT_FALSE(CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buffer), &size, CRYPT_NEXT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 3u);
    size = sizeof(buffer);
    ASSERT_TRUE(CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buffer), &size, CRYPT_NEXT));
    EXPECT_STREQ(buffer, "c2");
    // CRYPT_FIRST with a buffer starts again.
    size = sizeof(buffer);
    // CRYPT_FIRST with a buffer starts again at the first name.
    ASSERT_TRUE(CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buffer), &size, CRYPT_FIRST));
    EXPECT_STREQ(buffer, "c1");
}

TEST_P(ContainerTest, EnumContainersOfAnEmptyProvider) {
    ProvHandle verify;
    Acquire(&verify, Provider(), "", CRYPT_VERIFYCONTEXT);
    DWORD end = 0;
    // With no containers made, the walk ends at once with ERROR_NO_MORE_ITEMS.
    EXPECT_TRUE(EnumContainers(verify.get(), &end).empty());
    EXPECT_EQ(end, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

// Runs every test once with the RSA provider and once with the SM2 provider. The label of each
// case names the generated tests.
INSTANTIATE_TEST_SUITE_P(Shipped, ContainerTest, ::testing::Values(&RsaProvider(), &Sm2Provider()),
                         [](const auto& p) { return std::string(p.param->label); });

}  // namespace
}  // namespace provtest
