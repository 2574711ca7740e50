// A throw-away platform root for tests: NPQ_PLATFORM_ROOT points at a new empty folder for the
// object's life, so hives, stores, key containers and trace sessions stay the test's own.
#pragma once
#include <string>

namespace npqtest {

class TemporaryPlatformRoot {
public:
    // The folder goes to /dev/shm where it exists (SQLite syncs cost nothing there), else /tmp.
    TemporaryPlatformRoot();
    ~TemporaryPlatformRoot();
    TemporaryPlatformRoot(const TemporaryPlatformRoot&) = delete;
    TemporaryPlatformRoot& operator=(const TemporaryPlatformRoot&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return m_path; }

    // Registers the shipped providers of moduleDir in this root's machine hive (needs root).
    // Returns the registry status.
    long RegisterShippedProviders(const std::string& moduleDir) const;

private:
    std::string m_path;
};

}  // namespace npqtest
