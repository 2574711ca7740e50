// Where the two hive files live.
#include <errno.h>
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

bool HiveFileWritable(const std::string& path) {
    // The file and its folder (SQLite writes its journal beside the file); a part of the path
    // not made yet counts as writable when the nearest folder that exists is.
    if (access(path.c_str(), F_OK) == 0) {
        if (access(path.c_str(), W_OK) != 0) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    std::size_t end = path.size();
    for (;;) {
        const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
        const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
        if (access(dir.c_str(), F_OK) == 0) return access(dir.c_str(), W_OK | X_OK) == 0;
        if (errno != ENOENT || slash == std::string::npos || slash == 0) return false;
        end = slash;
    }
}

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
