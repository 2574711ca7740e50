// CryptAcquireCertificatePrivateKey over real "MY" store entries of the current user's hive and
// containers of the shipped providers.
#include <memory>

#include "tests/providers/provider_fixture.h"

namespace provtest {
namespace {

// Deleter for CertPtr, so every certificate context these tests get from
// CertCreateCertificateContext or a store add is freed when its holder goes out of scope, even
// after an assertion fails.
struct CertFree {
    void operator()(PCCERT_CONTEXT p) const { CertFreeCertificateContext(p); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFree>;

// The same encoding pair is passed to every create, open and add call here, so the bytes from
// MakeCertificate are read the same way each time.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Builds a context that belongs to no store. On failure the expectation records the error and a
// null CertPtr is still returned, so callers must check it or pass null on.
CertPtr FromBytes(const Bytes& der) {
    CertPtr cert(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
    EXPECT_NE(cert, nullptr) << std::hex << GetLastError();
    return cert;
}

// Adds the certificate to the current user's "MY" store, with a key-provider property when
// provider is given. Returns the store's context.
CertPtr AddToMy(const Bytes& der, const WCHAR* provider = nullptr, const std::u16string& container = {},
                DWORD keySpec = AT_KEYEXCHANGE) {
    // Opens the current user's "MY" system store again on each call. The store is closed before
    // returning, while the context returned from the add stays in use by the callers.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, W("MY"));
    EXPECT_NE(store, nullptr) << std::hex << GetLastError();
    if (!store) return nullptr;
    PCCERT_CONTEXT added = nullptr;
    // With CERT_STORE_ADD_REPLACE_EXISTING, adding the same bytes a second time replaces the entry
    // and returns a new context. EntryOfMyIsNotLookedUpAgain relies on this to get a context that
    // has the property while an earlier one lacks it.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added))
        << std::hex << GetLastError();
    CertPtr cert(added);
    // The property is written only when a provider is named. The names are copied into local
    // strings because the pwsz fields take non-const pointers, and those strings live until
    // CertSetCertificateContextProperty returns.
    if (cert && provider) {
        std::u16string providerName(provider);
        std::u16string containerName(container);
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = containerName.data();
        info.pwszProvName = providerName.data();
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = keySpec;
        EXPECT_TRUE(CertSetCertificateContextProperty(cert.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
            << std::hex << GetLastError();
    }
    CertCloseStore(store, 0);
    return cert;
}

// Runs once per shipped provider. SetUp leaves a "holder" container whose AT_SIGNATURE key is key_
// and whose stored certificate is cert_, so a property that points at "holder" with AT_SIGNATURE
// matches cert_.
class CertPrivateKeyTest : public PlatformRootTest, public ::testing::WithParamInterface<const ProviderCase*> {
protected:
    void SetUp() override {
        PlatformRootTest::SetUp();
        key_ = TestKey(GetParam()->alg, 0);
        cert_ = MakeCertificate(key_, "Holder");
        // The handle is released at the end of SetUp. The container and its key stay behind for
        // the tests.
        ProvHandle prov;
        Acquire(&prov, Provider(), "holder", CRYPT_NEWKEYSET);
        ImportWithCertificate(prov.get(), key_, AT_SIGNATURE, cert_);
    }
    const WCHAR* Provider() const { return GetParam()->name; }

    // A successful acquisition: the key spec, a handle the caller frees, on the holder container.
    void ExpectAcquires(PCCERT_CONTEXT cert, DWORD flags = 0) {
        // The spec must come back as AT_SIGNATURE because SetUp imported the key under that spec.
        // The handle goes into ProvHandle at once, so it is released even when a later expectation
        // fails. The ASSERT only leaves this helper, not the test.
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD spec = 0;
        BOOL callerFrees = FALSE;
        ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, flags, nullptr, &prov, &spec, &callerFrees))
            << std::hex << GetLastError();
        ProvHandle owned(prov);
        EXPECT_EQ(spec, AT_SIGNATURE);
        EXPECT_TRUE(callerFrees);
        EXPECT_EQ(GetProvText(prov, PP_CONTAINER), "holder");
        KeyHandle key;
        EXPECT_TRUE(CryptGetUserKey(prov, spec, key.out())) << std::hex << GetLastError();
    }

    // The last error is poisoned first, so the code returned is known to come from this call. A
    // handle set despite the failure is released, so it does not outlive the test.
    DWORD AcquireFails(PCCERT_CONTEXT cert, DWORD flags = 0) {
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD spec = 0;
        BOOL callerFrees = FALSE;
        SetLastError(kPoison);
        EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, flags, nullptr, &prov, &spec, &callerFrees));
        if (prov) CryptReleaseContext(prov, 0);
        return GetLastError();
    }

    EVP_PKEY* key_ = nullptr;
    Bytes cert_;
};

TEST_P(CertPrivateKeyTest, ThroughTheKeyProviderProperty) {
    // The second acquisition adds the key comparison and the cache flag. Both paths must reach the
    // same holder key.
    CertPtr inStore = AddToMy(cert_, Provider(), u"holder", AT_SIGNATURE);
    ASSERT_NE(inStore, nullptr);
    ExpectAcquires(inStore.get());
    ExpectAcquires(inStore.get(), CRYPT_ACQUIRE_COMPARE_KEY_FLAG | CRYPT_ACQUIRE_CACHE_FLAG);
}

TEST_P(CertPrivateKeyTest, ContextFromBytesFindsTheSameCertificateInMy) {
    CertPtr loose = FromBytes(cert_);
    // The loose context carries no property itself. It fails before the certificate is in "MY" and
    // succeeds after, so the lookup for a context from bytes finds the "MY" entry with the same
    // certificate at call time.
    EXPECT_EQ(AcquireFails(loose.get()), Code(CRYPT_E_NO_KEY_PROPERTY)) << "not in MY yet";
    AddToMy(cert_, Provider(), u"holder", AT_SIGNATURE);
    ExpectAcquires(loose.get());
}

// An entry of "MY" answers with what that entry holds: the store is not opened and loaded again to
// look for the same certificate, so a key-provider property written later through another handle
// is not seen by a context read before it, while a context made from bytes still finds it.
TEST_P(CertPrivateKeyTest, EntryOfMyIsNotLookedUpAgain) {
    // Added without a provider, so this entry has no key-provider property.
    CertPtr early = AddToMy(cert_);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(AcquireFails(early.get()), Code(CRYPT_E_NO_KEY_PROPERTY));
    CertPtr later = AddToMy(cert_, Provider(), u"holder", AT_SIGNATURE);
    ExpectAcquires(later.get());
    // The replacement added a property through another handle, yet the early context still answers
    // with what it held when it was read.
    EXPECT_EQ(AcquireFails(early.get()), Code(CRYPT_E_NO_KEY_PROPERTY));
    CertPtr loose = FromBytes(cert_);
    ExpectAcquires(loose.get());
}

// Each certificate gets its own subject, so the five "MY" entries and the holder entry do not
// replace one another on add.
TEST_P(CertPrivateKeyTest, Failures) {
    const Bytes noProperty = MakeCertificate(key_, "No property");
    const Bytes otherKey = MakeCertificate(TestKey(GetParam()->alg, 1), "Other key");
    const Bytes gone = MakeCertificate(key_, "Deleted container");
    const Bytes wrongSpec = MakeCertificate(key_, "Wrong spec");
    const Bytes unknownProvider = MakeCertificate(key_, "Unknown provider");
    {
        ProvHandle prov;
        Acquire(&prov, Provider(), "doomed", CRYPT_NEWKEYSET);
        Import(prov.get(), key_, AT_SIGNATURE);
    }
    CertPtr none = AddToMy(noProperty);
    CertPtr mismatch = AddToMy(otherKey, Provider(), u"holder", AT_SIGNATURE);
    CertPtr deleted = AddToMy(gone, Provider(), u"doomed", AT_SIGNATURE);
    // The container is deleted after the entry that names it was added, so the property points at
    // a container that no longer exists.
    HCRYPTPROV dropped = 0;
    ASSERT_TRUE(CryptAcquireContextW(&dropped, u"doomed", Provider(), PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    // The property asks for AT_KEYEXCHANGE, but "holder" holds only the AT_SIGNATURE key from
    // SetUp.
    CertPtr noKey = AddToMy(wrongSpec, Provider(), u"holder", AT_KEYEXCHANGE);
    CertPtr unknown = AddToMy(unknownProvider, u"No Such Provider", u"holder", AT_SIGNATURE);
    CertPtr holder = AddToMy(cert_, Provider(), u"holder", AT_SIGNATURE);

    // The mismatch case needs CRYPT_ACQUIRE_COMPARE_KEY_FLAG to fail. Without the flag the same
    // entry acquires, as the last call shows.
    struct Case {
        const char* what;
        PCCERT_CONTEXT cert;
        DWORD flags;
        HRESULT expected;
    } cases[] = {
        {"no key-provider property", none.get(), 0, CRYPT_E_NO_KEY_PROPERTY},
        {"deleted container", deleted.get(), 0, NTE_BAD_KEYSET},
        {"no key of the property's spec", noKey.get(), 0, NTE_NO_KEY},
        {"provider not registered", unknown.get(), 0, NTE_KEYSET_NOT_DEF},
        {"key of another certificate", mismatch.get(), CRYPT_ACQUIRE_COMPARE_KEY_FLAG, NTE_BAD_PUBLIC_KEY},
        {"CNG keys only", holder.get(), CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, NTE_BAD_FLAGS},
        {"no certificate", nullptr, 0, E_INVALIDARG},
    };
    for (const Case& c : cases) EXPECT_EQ(AcquireFails(c.cert, c.flags), Code(c.expected)) << c.what;
    // Without the comparison the mismatching certificate still reaches the container's key.
    ExpectAcquires(mismatch.get());
}

// One instantiation per shipped provider. The label of each case names the generated tests.
INSTANTIATE_TEST_SUITE_P(Shipped, CertPrivateKeyTest, ::testing::Values(&RsaProvider(), &Sm2Provider()),
                         [](const auto& p) { return std::string(p.param->label); });

}  // namespace
}  // namespace provtest
