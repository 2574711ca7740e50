/*
 * TemporaryPlatformRoot makes a fresh folder under /dev/shm or /tmp and points NPQ_PLATFORM_ROOT
 * at it; its destructor unsets the variable and deletes the folder.
 */
#include "tests/support/platform_root.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "pal/wincrypt_prov.h"

namespace npqtest {

TemporaryPlatformRoot::TemporaryPlatformRoot() {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/npq-test-root-XXXXXX";
    // On failure m_path stays empty and the variable is not set.
    if (!mkdtemp(pattern.data())) return;
    m_path = pattern;
    setenv("NPQ_PLATFORM_ROOT", m_path.c_str(), 1);
}

TemporaryPlatformRoot::~TemporaryPlatformRoot() {
    unsetenv("NPQ_PLATFORM_ROOT");
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

long TemporaryPlatformRoot::RegisterShippedProviders(const std::string& moduleDir) const {
    return pal::RegisterShippedProviders(moduleDir);
}

}  // namespace npqtest
