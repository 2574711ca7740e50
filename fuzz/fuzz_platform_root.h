// A platform root of the fuzz run's own: NPQ_PLATFORM_ROOT names a new folder, removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Makes the folder (/tmp/PREFIX-XXXXXX) on the first call and points NPQ_PLATFORM_ROOT at it; true
// on later calls. The run stops when no folder can be made.
inline bool UseTemporaryPlatformRoot(const char* prefix) {
    static std::string root;
    if (!root.empty()) return true;
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
    setenv("NPQ_PLATFORM_ROOT", root.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(root); });
    return false;
}

}  // namespace fuzz
