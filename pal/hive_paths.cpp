// Where the two hive files live.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pal/registry.h"

namespace pal {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string HomeDirectory() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

}  // namespace

std::string MachineHivePath() {
    std::string root = Env("NPQ_PLATFORM_ROOT");
    return root.empty() ? "/var/lib/npquarvex/machine.db" : root + "/machine.db";
}

std::string UserHivePath() {
    std::string root = Env("NPQ_PLATFORM_ROOT");
    if (!root.empty()) return root + "/user.db";
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty() || data[0] != '/') data = HomeDirectory() + "/.local/share";  // XDG: absolute only
    return data + "/npquarvex/user.db";
}

}  // namespace pal
