/*
 * Reads the token provider's optional machine settings: the module path list, an SM2 mechanism for
 * each module and the login policy. Each reader passes pal::RegReadKeyValues a callback that is
 * called for each requested value. A reader falls back to an empty list, nullopt or the
 * LoginPolicy defaults when a value is absent or of another type.
 */
#include "providers/pkcs11/token_settings.h"

#include <cstring>

#include "pal/registry.h"
#include "providers/soft/utf_text.h"

namespace npq::pkcs11 {
namespace {

constexpr const WCHAR* kSettingsKey = W("SOFTWARE\\npQuarvex\\TokenModules");

// The REG_DWORD values of the key into *out in their order; one that is absent or of another type
// stays nullopt.
void ReadDwords(const WCHAR* key, std::initializer_list<const WCHAR*> names,
                std::initializer_list<std::optional<DWORD>*> out) {
    pal::RegReadKeyValues(HKEY_LOCAL_MACHINE, key, names, [&](std::size_t at, const pal::RegSubkeyValue& value) {
        // A REG_DWORD whose size is not four bytes is ignored like an absent one; memcpy reads it
        // without relying on the data's alignment.
        if (!value.present || value.type != REG_DWORD || value.size != sizeof(DWORD)) return;
        DWORD number = 0;
        std::memcpy(&number, value.data, sizeof(number));
        *out.begin()[at] = number;
    });
}

}  // namespace

std::vector<std::string> ConfiguredModulePaths() {
    std::vector<std::string> paths;
    pal::RegReadKeyValues(HKEY_LOCAL_MACHINE, kSettingsKey, {W("Modules")},
                          [&](std::size_t, const pal::RegSubkeyValue& value) {
                              if (!value.present || value.type != REG_MULTI_SZ) return;
                              // Dividing the byte size by the character size drops an odd trailing
                              // byte.
                              std::u16string all(value.size / sizeof(WCHAR), u'\0');
                              std::memcpy(all.data(), value.data, all.size() * sizeof(WCHAR));
                              std::size_t at = 0;
                              // Splits at each NUL: for the data a\0b\0\0 the loop takes a, then
                              // b, then meets the empty string and stops. Data that lacks the
                              // final empty string still ends at its size.
                              while (at < all.size()) {
                                  std::size_t end = all.find(u'\0', at);
                                  if (end == std::u16string::npos) end = all.size();
                                  if (end == at) break;  // the empty string that ends the list
                                  std::string path;
                                  npq::soft::ToUtf8(all.data() + at, end - at, &path);
                                  paths.push_back(std::move(path));
                                  at = end + 1;
                              }
                          });
    return paths;
}

std::optional<CK_MECHANISM_TYPE> ConfiguredSm2Mechanism(const std::string& moduleFileName) {
    if (moduleFileName.empty()) return std::nullopt;
    pal::WString fileName;
    if (!npq::soft::ToUtf16(moduleFileName, &fileName)) return std::nullopt;  // no hive key names it
    const std::u16string subKey = std::u16string(kSettingsKey) + u'\\' + fileName;
    std::optional<DWORD> mechanism;
    ReadDwords(subKey.c_str(), {W("Sm2Mechanism")}, {&mechanism});
    if (!mechanism) return std::nullopt;
    return *mechanism;
}

LoginPolicy ConfiguredLoginPolicy() {
    std::optional<DWORD> idle, everySignature;
    ReadDwords(kSettingsKey, {W("IdleLogoutSeconds"), W("PinForEverySignature")}, {&idle, &everySignature});
    LoginPolicy policy;
    if (idle) policy.idle = std::chrono::seconds(*idle);
    // Present and not 0 turns it on, and absent or 0 leaves it off; an absent idle value keeps the
    // default of 300 seconds.
    policy.everySignature = everySignature && *everySignature != 0;
    return policy;
}

}  // namespace npq::pkcs11
