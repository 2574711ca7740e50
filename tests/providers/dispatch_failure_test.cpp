// The dispatch of pal/: provider registrations and modules that cannot serve, a provider double
// that fails on purpose, handle checks and the provider enumeration.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "pal/registry.h"
#include "tests/providers/provider_fixture.h"

namespace provtest {
namespace {

// Each mode names a separate build of the provider double, taken from the build's test-double
// directory. For example, "failing" gives .../libnpq_provider_double_failing.so.
std::string DoublePath(const std::string& mode) {
    return std::string(NPQ_TEST_DOUBLE_DIR) + "/libnpq_provider_double_" + mode + ".so";
}

// A counter the failing double exports; the module is the one pal/ loaded (dlopen finds it).
int DoubleCount(const char* symbol) {
    // RTLD_NOLOAD returns a handle only when the module is already loaded, so the counters read
    // are those of the copy pal/ uses. dlclose drops just the reference taken here. The result is
    // -1 when the module or the symbol is missing.
    void* module = dlopen(DoublePath("failing").c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(module, nullptr) << "pal/ has not loaded the double";
    if (!module) return -1;
    auto count = reinterpret_cast<int (*)()>(dlsym(module, symbol));
    const int value = count ? count() : -1;
    dlclose(module);
    return value;
}

// Registered again in every SetUp, so each test starts with this provider known.
const WCHAR* const kFailing = u"Failing Double";

class DispatchTest : public PlatformRootTest {
protected:
    void SetUp() override {
        PlatformRootTest::SetUp();
        ASSERT_EQ(pal::RegisterCryptProvider(kFailing, PROV_RSA_FULL, DoublePath("failing")), ERROR_SUCCESS);
    }

    // The handle is preset to a nonzero value, so the check for 0 proves a failed acquire clears
    // it. CRYPT_VERIFYCONTEXT needs no container, so failures come from dispatch and not from
    // container lookup.
    static DWORD AcquireFails(const WCHAR* provider, DWORD type = PROV_RSA_FULL, DWORD flags = CRYPT_VERIFYCONTEXT) {
        HCRYPTPROV prov = 0x1234;
        SetLastError(kPoison);
        EXPECT_FALSE(CryptAcquireContextW(&prov, nullptr, provider, type, flags));
        EXPECT_EQ(prov, 0u);
        return GetLastError();
    }
};

// Writes a provider key with only the values given.
void RegisterRaw(const WCHAR* name, const DWORD* type, const std::u16string* imagePath) {
    // The name is appended unchecked. A name holding a backslash therefore writes a key below
    // another provider's key.
    std::u16string path = u"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";
    path += name;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Each value is written only when given, so a registration can lack its Type or its Image
    // Path.
    if (type) {
        EXPECT_EQ(RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(type), sizeof(*type)),
                  ERROR_SUCCESS);
    }
    if (imagePath) {
        // The byte count includes the terminating null. For example, a 22-unit path is written as
        // (22 + 1) * 2 = 46 bytes.
        EXPECT_EQ(RegSetValueExW(key, u"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(imagePath->c_str()),
                                 static_cast<DWORD>((imagePath->size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

TEST_F(DispatchTest, ProvidersThatCannotBeReached) {
    // A real file that exists but is not a loadable library, unlike the path under "nowhere",
    // which does not exist.
    const std::string notALibrary = Root() + "/not-a-library.so";
    std::ofstream(notALibrary) << "plain text\n";
    // Cases with an empty module path use the SetUp registration or none at all. The others are
    // registered just before their acquisition.
    struct Case {
        const char* what;
        const WCHAR* name;
        std::string modulePath;  // registered under name when not empty
        DWORD type;
        HRESULT expected;
    } cases[] = {
        {"no provider name", nullptr, "", PROV_RSA_FULL, NTE_PROV_TYPE_NOT_DEF},
        {"empty provider name", u"", "", PROV_RSA_FULL, NTE_PROV_TYPE_NOT_DEF},
        {"not registered", u"No Such Provider", "", PROV_RSA_FULL, NTE_KEYSET_NOT_DEF},
        {"name reaching below a provider", u"Failing Double\\x", "", PROV_RSA_FULL, NTE_KEYSET_NOT_DEF},
        {"other provider type", kFailing, "", 24, NTE_PROV_TYPE_NO_MATCH},
        {"module file missing", u"Missing Module", Root() + "/nowhere/libmissing.so", PROV_RSA_FULL,
         NTE_PROV_DLL_NOT_FOUND},
        {"module not a library", u"Text Module", notALibrary, PROV_RSA_FULL, NTE_PROV_DLL_NOT_FOUND},
        {"table one entry short", u"Short Table", DoublePath("short_table"), PROV_RSA_FULL, NTE_PROVIDER_DLL_FAIL},
        {"table of another version", u"Old Version", DoublePath("old_version"), PROV_RSA_FULL, NTE_PROVIDER_DLL_FAIL},
        {"no table", u"No Table", DoublePath("no_table"), PROV_RSA_FULL, NTE_PROVIDER_DLL_FAIL},
        {"required entry missing", u"Hole", DoublePath("hole"), PROV_RSA_FULL, NTE_PROVIDER_DLL_FAIL},
        {"no entry exported", u"No Entry", DoublePath("no_entry"), PROV_RSA_FULL, NTE_PROVIDER_DLL_FAIL},
        {"module refuses the context", u"Double that refuses", DoublePath("failing"), PROV_RSA_FULL, NTE_FAIL},
    };
    // Each registration stays in place for the rest of the test, and the cases use distinct names,
    // so earlier cases do not change later ones.
    for (const Case& c : cases) {
        if (!c.modulePath.empty()) {
            ASSERT_EQ(pal::RegisterCryptProvider(c.name, PROV_RSA_FULL, c.modulePath), ERROR_SUCCESS) << c.what;
        }
        EXPECT_EQ(AcquireFails(c.name, c.type), Code(c.expected)) << c.what;
        // A second attempt fails the same way (nothing half-loaded is kept).
        EXPECT_EQ(AcquireFails(c.name, c.type), Code(c.expected)) << c.what << ", again";
    }
}

// Registrations are remembered between acquires; a change written straight into the hive (as another
// process would) or through the registration calls is seen by the next acquire.
TEST_F(DispatchTest, ChangedRegistrationsAreReadAgain) {
    const std::u16string missing = u"/nowhere/libmissing.so";
    DWORD type = PROV_RSA_FULL;
    // A raw registration whose module path does not exist. The second acquire shows the same
    // result is given again from the remembered registration.
    RegisterRaw(u"Moving", &type, &missing);
    EXPECT_EQ(AcquireFails(u"Moving"), Code(NTE_PROV_DLL_NOT_FOUND));
    EXPECT_EQ(AcquireFails(u"Moving"), Code(NTE_PROV_DLL_NOT_FOUND));

    // Past the file system's timestamp tick, so the rewrite shows in the file's times.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    DWORD otherType = 24;
    // Type 24 with no image path. The answer turns from NTE_PROV_DLL_NOT_FOUND to
    // NTE_PROV_TYPE_NO_MATCH, which shows the rewritten key was read instead of the remembered
    // one.
    RegisterRaw(u"Moving", &otherType, nullptr);
    EXPECT_EQ(AcquireFails(u"Moving"), Code(NTE_PROV_TYPE_NO_MATCH));

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // After the key is deleted, the acquire asks for type 24, so a type mismatch cannot explain
    // the failure. NTE_KEYSET_NOT_DEF shows the removal was seen.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Moving"),
              ERROR_SUCCESS);
    EXPECT_EQ(AcquireFails(u"Moving", otherType), Code(NTE_KEYSET_NOT_DEF));

    // The registration calls of this process are seen at once.
    ASSERT_EQ(pal::RegisterCryptProvider(u"Moving", PROV_RSA_FULL, DoublePath("no_table")), ERROR_SUCCESS);
    EXPECT_EQ(AcquireFails(u"Moving"), Code(NTE_PROVIDER_DLL_FAIL));
    ASSERT_EQ(pal::RegisterCryptProvider(u"Moving", PROV_RSA_FULL, DoublePath("failing")), ERROR_SUCCESS);
    // The earlier registration pointed at the no_table module and gave NTE_PROVIDER_DLL_FAIL. A
    // type mismatch now shows the second registration replaced it without any wait.
    EXPECT_EQ(AcquireFails(u"Moving", otherType), Code(NTE_PROV_TYPE_NO_MATCH));
    ASSERT_EQ(pal::UnregisterCryptProvider(u"Moving"), ERROR_SUCCESS);
    EXPECT_EQ(AcquireFails(u"Moving"), Code(NTE_KEYSET_NOT_DEF));
}

// Registrations written straight into the hive with a value left out or empty. A missing Type is
// reported differently from a missing or empty Image Path.
TEST_F(DispatchTest, DamagedRegistrations) {
    const DWORD type = PROV_RSA_FULL;
    const std::u16string path = U16(DoublePath("failing"));
    const std::u16string empty;
    RegisterRaw(u"No Type", nullptr, &path);
    RegisterRaw(u"No Image Path", &type, nullptr);
    RegisterRaw(u"Empty Image Path", &type, &empty);
    EXPECT_EQ(AcquireFails(u"No Type"), Code(NTE_PROV_TYPE_ENTRY_BAD));
    EXPECT_EQ(AcquireFails(u"No Image Path"), Code(NTE_PROV_DLL_NOT_FOUND));
    EXPECT_EQ(AcquireFails(u"Empty Image Path"), Code(NTE_PROV_DLL_NOT_FOUND));
}

// Every table entry of the failing double that is called here returns failure. GenKey is absent
// from its table, so dispatch itself answers NTE_NOT_SUPPORTED. One key variable is shared by all
// lambdas and must still be 0 after every case.
TEST_F(DispatchTest, EveryFailureOfTheModuleReachesTheCaller) {
    ProvHandle prov;
    Acquire(&prov, kFailing, "", CRYPT_VERIFYCONTEXT);
    // The blob is built from a real test key, so ImportKey's failure is the module's answer and
    // not a parse error.
    const Bytes blob = KeyBlob(TestKey(Alg::Rsa), AT_SIGNATURE);
    HashHandle hash;
    ASSERT_TRUE(CryptCreateHash(prov.get(), CALG_SHA1, 0, 0, hash.out()));
    BYTE data[64] = {};
    // size is shared by reference with several calls and may be changed by each of them.
    DWORD size = sizeof(data);
    HCRYPTKEY key = 0;
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        HRESULT expected;
    } cases[] = {
        {"GetProvParam", [&] { return CryptGetProvParam(prov.get(), PP_NAME, data, &size, 0); }, NTE_FAIL},
        {"GetUserKey", [&] { return CryptGetUserKey(prov.get(), AT_SIGNATURE, &key); }, NTE_FAIL},
        {"ImportKey",
         [&] { return CryptImportKey(prov.get(), blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key); },
         NTE_FAIL},
        {"GenKey, not in the table", [&] { return CryptGenKey(prov.get(), AT_SIGNATURE, 0, &key); }, NTE_NOT_SUPPORTED},
        {"HashData", [&] { return CryptHashData(hash.get(), data, sizeof(data), 0); }, NTE_FAIL},
        {"GetHashParam", [&] { return CryptGetHashParam(hash.get(), HP_HASHVAL, data, &size, 0); }, NTE_FAIL},
        {"SetHashParam", [&] { return CryptSetHashParam(hash.get(), HP_HASHVAL, data, 0); }, NTE_FAIL},
        {"SignHash", [&] { return CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, data, &size); }, NTE_FAIL},
    };
    for (const Case& c : cases) {
        SetLastError(kPoison);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), Code(c.expected)) << c.what;
        EXPECT_EQ(key, 0u) << c.what;
    }
}

TEST_F(DispatchTest, ModuleContextsAndHashesAreReleased) {
    ProvHandle prov;
    Acquire(&prov, kFailing, "", CRYPT_VERIFYCONTEXT);
    // Baselines are read after this test's own acquisition, so contexts already counts prov's
    // module context.
    const int contexts = DoubleCount("NpqDoubleLiveContexts");
    const int hashes = DoubleCount("NpqDoubleLiveHashes");
    HashHandle hash;
    ASSERT_TRUE(CryptCreateHash(prov.get(), CALG_SHA1, 0, 0, hash.out()));
    EXPECT_EQ(DoubleCount("NpqDoubleLiveHashes"), hashes + 1);

    // Releasing the handle keeps the module's context for the hash made from it.
    ASSERT_TRUE(CryptReleaseContext(prov.release(), 0));
    EXPECT_EQ(DoubleCount("NpqDoubleLiveContexts"), contexts);
    BYTE data[4] = {};
    SetLastError(kPoison);
    EXPECT_FALSE(CryptHashData(hash.get(), data, sizeof(data), 0));
    EXPECT_EQ(GetLastError(), Code(NTE_FAIL)) << "the hash still reaches its module";
    hash.reset();
    EXPECT_EQ(DoubleCount("NpqDoubleLiveHashes"), hashes);
    // The module context is freed only once the hash made from it is gone, which leaves one fewer
    // than the baseline.
    EXPECT_EQ(DoubleCount("NpqDoubleLiveContexts"), contexts - 1);

    // A module that hands out a context on CRYPT_DELETEKEYSET gets it back at once.
    HCRYPTPROV deleted = 0x1234;
    // The handle is preset to nonzero. After CRYPT_DELETEKEYSET it must be 0, and the live count
    // stays the same because any context the module handed out was given back.
    ASSERT_TRUE(CryptAcquireContextW(&deleted, u"c", kFailing, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    EXPECT_EQ(deleted, 0u);
    EXPECT_EQ(DoubleCount("NpqDoubleLiveContexts"), contexts - 1);
}

TEST_F(DispatchTest, StaleAndWrongKindHandles) {
    ProvHandle prov;
    Acquire(&prov, pal::kRsaSoftProviderName, "", CRYPT_VERIFYCONTEXT);
    HashHandle hash;
    ASSERT_TRUE(CryptCreateHash(prov.get(), CALG_SHA1, 0, 0, hash.out()));
    // Acquired and released at once, so the value is a handle that is no longer open.
    const HCRYPTPROV closed = [] {
        HCRYPTPROV h = 0;
        EXPECT_TRUE(CryptAcquireContextW(&h, nullptr, pal::kRsaSoftProviderName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
        EXPECT_TRUE(CryptReleaseContext(h, 0));
        return h;
    }();
    DWORD size = 0;
    KeyHandle key;
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD expected;
    } cases[] = {
        {"release twice", [&] { return CryptReleaseContext(closed, 0); }, Code(NTE_BAD_UID)},
        {"release 0", [&] { return CryptReleaseContext(0, 0); }, Code(NTE_BAD_UID)},
        {"hash as provider", [&] { return CryptReleaseContext(hash.get(), 0); }, Code(NTE_BAD_UID)},
        {"closed provider", [&] { return CryptGetProvParam(closed, PP_NAME, nullptr, &size, 0); }, Code(NTE_BAD_UID)},
        {"release with flags", [&] { return CryptReleaseContext(prov.get(), 1); }, Code(NTE_BAD_FLAGS)},
        {"provider as hash", [&] { return CryptHashData(prov.get(), nullptr, 0, 0); }, ERROR_INVALID_HANDLE},
        {"provider as key", [&] { return CryptDestroyKey(prov.get()); }, ERROR_INVALID_HANDLE},
        {"hash as key", [&] { return CryptGetKeyParam(hash.get(), KP_CERTIFICATE, nullptr, &size, 0); },
         ERROR_INVALID_HANDLE},
        {"no size", [&] { return CryptGetProvParam(prov.get(), PP_NAME, nullptr, nullptr, 0); }, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(kPoison);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.expected) << c.what;
    }
    // The context that refused to be released with flags is still open, the hash still works.
    EXPECT_EQ(GetProvText(prov.get(), PP_NAME), "npQuarvex Software RSA Provider");
    EXPECT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>("x"), 1, 0));
    // The hash is taken out of HashHandle so it can be destroyed by hand. Destroying it a second
    // time must fail.
    const HCRYPTHASH destroyed = hash.release();
    EXPECT_TRUE(CryptDestroyHash(destroyed));
    SetLastError(kPoison);
    EXPECT_FALSE(CryptDestroyHash(destroyed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(DispatchTest, EnumProvidersUntilNoMoreItems) {
    std::vector<std::u16string> names;
    DWORD index = 0;
    for (;; ++index) {
        DWORD type = 0;
        DWORD size = 0;
        SetLastError(kPoison);
        // With a null buffer the call only reports the name's size in bytes, terminating null
        // included.
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            break;
        }
        // Bounds the walk at eleven indices, in case the enumeration never reports its end.
        ASSERT_LE(index, 10u);
        // Sized from the byte count. For example, 36 bytes gives 18 units, the last being the null
        // that is checked and dropped next.
        std::u16string name(size / sizeof(WCHAR), u'\0');
        ASSERT_TRUE(CryptEnumProvidersW(index, nullptr, 0, &type, name.data(), &size));
        EXPECT_EQ(size, name.size() * sizeof(WCHAR));
        EXPECT_EQ(name.back(), u'\0');
        name.pop_back();
        EXPECT_EQ(type, PROV_RSA_FULL);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::u16string> expected = {kFailing, pal::kRsaSoftProviderName, pal::kSm2SoftProviderName,
                                            pal::kTokenProviderName};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    WCHAR small[4] = {};
    DWORD size = sizeof(small);
    SetLastError(kPoison);
    // small holds 4 units (8 bytes). The size reported back must match the name that sorts first,
    // so index 0 is expected to be that name.
    EXPECT_FALSE(CryptEnumProvidersW(0, nullptr, 0, nullptr, small, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, (names[0].size() + 1) * sizeof(WCHAR));
    DWORD reserved = 0;
    SetLastError(kPoison);
    // A non-null reserved pointer is rejected, and so are any nonzero flags in the next call.
    EXPECT_FALSE(CryptEnumProvidersW(0, &reserved, 0, nullptr, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(kPoison);
    EXPECT_FALSE(CryptEnumProvidersW(0, nullptr, 1, nullptr, nullptr, &size));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_FLAGS));

    // Without any registration the first index already ends the list.
    for (const WCHAR* name :
         {kFailing, pal::kRsaSoftProviderName, pal::kSm2SoftProviderName, pal::kTokenProviderName})
        ASSERT_EQ(pal::UnregisterCryptProvider(name), ERROR_SUCCESS);
    SetLastError(kPoison);
    // Runs after all four registrations are removed.
    EXPECT_FALSE(CryptEnumProvidersW(0, nullptr, 0, nullptr, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

}  // namespace
}  // namespace provtest
