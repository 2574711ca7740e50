// A module whose resources lack the picker's images: the picker reports the missing resource and
// leaves no window behind. Its own executable, since the module's resource table is per object
// and this one must not carry the real PNGs.
#include <gtest/gtest.h>

#include <string>

#include "pal/resources.h"
#include "resources/status_codes.h"
#include "tests/ui/picker_fixture.h"
#include "ui/ui.h"

namespace {

const std::u16string kStrings[] = {u"Select a Certificate", u"Issuer: %ws", u"SN: %ws",
                                   u"Valid From: %02d/%02d/%04d to %02d/%02d/%04d"};
const DWORD kIds[] = {203, 205, 206, 207};
const char kAnchor = 0;

HMODULE StringsOnlyModule() {
    static RESOURCE_ENTRY entries[4];
    for (int i = 0; i < 4; ++i)
        entries[i] = RESOURCE_ENTRY{"#6", kIds[i], 1033, reinterpret_cast<const BYTE*>(kStrings[i].data()),
                                    static_cast<DWORD>(kStrings[i].size() * 2)};
    return pal::RegisterModuleResources(&kAnchor, entries, 4);
}

TEST(MissingImageTest, TheMissingResourceIsReportedAndNoWindowRemains) {
    uitest::PrivateXvfb xvfb(1280, 1024);
    ASSERT_TRUE(xvfb.Started());
    HMODULE module = StringsOnlyModule();
    ASSERT_NE(module, nullptr);
    uitest::CertPtr a = uitest::MakeCert("Alice"), b = uitest::MakeCert("Bob");
    const SelectCertificateRequest request{0, module, 0, 0, 0, 0, 0};
    PCCERT_CONTEXT selected = nullptr;
    EXPECT_EQ(CustomCryptUIDlgSelectCertificate(&request, &selected, {a.get(), b.get()}),
              StatusFromError(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(selected, nullptr);
    uitest::XDriver driver(xvfb.Name());
    ASSERT_TRUE(driver.Connected());
    EXPECT_EQ(driver.ViewableWindowCount(), 0);
}

}  // namespace
