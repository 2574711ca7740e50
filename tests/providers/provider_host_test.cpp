// The host's services reach the provider modules: a module is handed them as it loads and again
// at every change, whichever comes first, also when both happen at once on two threads.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pal/crypt_provider_modules.h"
#include "pal/provider_host.h"
#include "pal/wincrypt_prov.h"

namespace {

std::string DoublePath(const char* mode) {
    return std::string(NPQ_TEST_DOUBLE_DIR) + "/libnpq_provider_double_" + mode + ".so";
}

// What the double recorded; the module is the one pal/ loaded (dlopen finds it).
struct Recorded {
    int calls = -1;
    const NPQ_PROVIDER_HOST* host = nullptr;
};
Recorded Record(const char* mode) {
    Recorded recorded;
    void* module = dlopen(DoublePath(mode).c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(module, nullptr) << "pal/ has not loaded the double";
    if (!module) return recorded;
    auto calls = reinterpret_cast<int (*)()>(dlsym(module, "NpqDoubleHostCalls"));
    auto host = reinterpret_cast<const NPQ_PROVIDER_HOST* (*)()>(dlsym(module, "NpqDoubleLastHost"));
    if (calls && host) recorded = {calls(), host()};
    dlclose(module);
    return recorded;
}

const NPQ_PROVIDER_HOST kFirst{sizeof(NPQ_PROVIDER_HOST), NPQ_PROVIDER_HOST_VERSION, nullptr, nullptr};
const NPQ_PROVIDER_HOST kSecond{sizeof(NPQ_PROVIDER_HOST), NPQ_PROVIDER_HOST_VERSION, nullptr, nullptr};

const pal::csp::ProviderModule* Load(const char* mode) {
    const pal::csp::ProviderModule* module = nullptr;
    EXPECT_EQ(pal::csp::LoadProviderModule(DoublePath(mode), &module), ERROR_SUCCESS);
    return module;
}

TEST(ProviderHostTest, AModuleLoadedWithoutServicesIsToldThereAreNone) {
    Load("failing");
    const Recorded recorded = Record("failing");
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.host, nullptr);
    // Loading again finds the loaded module and tells it nothing new.
    Load("failing");
    EXPECT_EQ(Record("failing").calls, 1);
}

TEST(ProviderHostTest, ModulesLoadedBeforeAndAfterFollowEveryChange) {
    pal::SetProviderHost(&kFirst);
    Load("failing");
    EXPECT_EQ(Record("failing").host, &kFirst);
    EXPECT_EQ(Record("failing").calls, 1);

    // A module refused for its table is unloaded again: it must not be called later.
    const pal::csp::ProviderModule* refused = nullptr;
    EXPECT_EQ(pal::csp::LoadProviderModule(DoublePath("hole"), &refused), static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL));

    pal::SetProviderHost(&kSecond);
    EXPECT_EQ(Record("failing").host, &kSecond);
    EXPECT_EQ(Record("failing").calls, 2);

    pal::SetProviderHost(nullptr);
    EXPECT_EQ(Record("failing").host, nullptr);
    EXPECT_EQ(Record("failing").calls, 3);
}

TEST(ProviderHostTest, ATableInstalledWhileTheModuleLoadsIsTheOneItKeeps) {
    std::thread installer([] {
        for (int i = 0; i < 2000; ++i) pal::SetProviderHost(i % 2 ? &kFirst : &kSecond);
        pal::SetProviderHost(&kFirst);
    });
    Load("failing");
    installer.join();
    EXPECT_EQ(Record("failing").host, &kFirst);
}

}  // namespace
