#include "providers/pkcs11/token_settings.h"

#include <cstring>

#include "pal/registry.h"
#include "pal/unicode.h"

namespace npq::pkcs11 {
namespace {

constexpr const WCHAR* kSettingsKey = W("SOFTWARE\\npQuarvex\\TokenModules");

std::string Utf8Of(const std::u16string& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string Utf16Of(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace

std::vector<std::string> ConfiguredModulePaths() {
    std::vector<std::string> paths;
    pal::RegReadKeyValues(HKEY_LOCAL_MACHINE, kSettingsKey, {W("Modules")},
                          [&](std::size_t, const pal::RegSubkeyValue& value) {
                              if (!value.present || value.type != REG_MULTI_SZ) return;
                              std::u16string all(value.size / sizeof(WCHAR), u'\0');
                              std::memcpy(all.data(), value.data, all.size() * sizeof(WCHAR));
                              std::size_t at = 0;
                              while (at < all.size()) {
                                  std::size_t end = all.find(u'\0', at);
                                  if (end == std::u16string::npos) end = all.size();
                                  if (end == at) break;  // the empty string that ends the list
                                  paths.push_back(Utf8Of(all.substr(at, end - at)));
                                  at = end + 1;
                              }
                          });
    return paths;
}

std::optional<CK_MECHANISM_TYPE> ConfiguredSm2Mechanism(const std::string& moduleFileName) {
    if (moduleFileName.empty()) return std::nullopt;
    const std::u16string subKey = std::u16string(kSettingsKey) + u'\\' + Utf16Of(moduleFileName);
    std::optional<CK_MECHANISM_TYPE> mechanism;
    pal::RegReadKeyValues(HKEY_LOCAL_MACHINE, subKey.c_str(), {W("Sm2Mechanism")},
                          [&](std::size_t, const pal::RegSubkeyValue& value) {
                              if (!value.present || value.type != REG_DWORD || value.size != sizeof(DWORD)) return;
                              DWORD number = 0;
                              std::memcpy(&number, value.data, sizeof(number));
                              mechanism = number;
                          });
    return mechanism;
}

}  // namespace npq::pkcs11
