// The registry: two hives, machine and current user, each a SQLite database under the platform
// root. Keys keep their case and compare without it; every write is one transaction.
#pragma once

#ifdef _WIN32
#include <functional>
#include <string>
#include <vector>

#include "pal/types.h"  // the system's registry

namespace pal {
// Where the machine's keys live, for messages: "HKEY_LOCAL_MACHINE".
std::string MachineHivePath();

// One named value as RegReadSubkeyValues hands it out; data lives until the visit returns.
struct RegSubkeyValue {
    bool present = false;
    DWORD type = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
};
// Called with a subkey's name and one RegSubkeyValue per value name asked for; false stops the walk.
using RegSubkeyVisitor = std::function<bool(const WString& name, const RegSubkeyValue* values)>;

// Not a Windows call: visits every subkey of key, in the order of RegEnumKeyExW, with the values
// of the given names (RegOpenKeyExW and RegQueryValueExW per subkey). A subkey deleted during the
// walk is skipped. Returns ERROR_SUCCESS (also when visit stopped the walk) or the error
// RegEnumKeyExW gives.
LONG RegReadSubkeyValues(HKEY key, const std::vector<LPCWSTR>& valueNames, const RegSubkeyVisitor& visit);

// Called once per value name asked for, with its index in the list.
using RegValueVisitor = std::function<void(std::size_t index, const RegSubkeyValue& value)>;

// Not a Windows call: RegOpenKeyExW of subKey below key and RegQueryValueExW of each name (absent
// values are visited with present false). Returns ERROR_SUCCESS or the error RegOpenKeyExW gives.
LONG RegReadKeyValues(HKEY key, LPCWSTR subKey, const std::vector<LPCWSTR>& valueNames, const RegValueVisitor& visit);
}  // namespace pal
#else
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "pal/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
// Windows' 64- and 32-bit views of the machine's keys; the hives here have one view, so both
// name the same keys.
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Each returns ERROR_SUCCESS or a Windows error number (it does not set the last error, as on
// Windows). Differences from Windows:
// - A write (create, set, delete) to the machine hive without root rights gives
//   ERROR_ACCESS_DENIED; the access mask asked for at open is not checked.
// - A hive locked by another process's write for more than a few seconds gives ERROR_BUSY; a
//   damaged hive file gives ERROR_BADDB.
// - Key paths: backslash separates components; a leading or doubled backslash gives
//   ERROR_BAD_PATHNAME, trailing ones are ignored; a component over 255 units or a value name
//   over 16383 units gives ERROR_INVALID_PARAMETER.
// - Operations through a handle whose key was deleted give ERROR_KEY_DELETED; a closed or foreign
//   handle gives ERROR_INVALID_HANDLE.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM desired, const void* security, PHKEY result, LPDWORD disposition);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, as on Windows); an empty
// subKey deletes key itself.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Deletes a key and everything below it, in one transaction; a null subKey empties key instead.
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// Enumerates subkeys in name order (folded); nameSize in/out in units, without terminator on out.
// A name that does not fit gives ERROR_MORE_DATA and leaves nameSize alone. No classes or write
// times are kept: a class comes back empty and the write time zero.
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPWSTR keyClass, LPDWORD classSize, void* lastWriteTime);

namespace pal {
// The hive files: <$NPQ_PLATFORM_ROOT>/machine.db and user.db when the variable is set (read at
// every call), otherwise /var/lib/npquarvex/machine.db and
// ${XDG_DATA_HOME:-~/.local/share}/npquarvex/user.db. Folders are created when a hive is written.
std::string MachineHivePath();
std::string UserHivePath();
// Whether this process may write the hive file at path (or create it where it is missing), by the
// file system's permissions for the process's real user and group, as an access-control list
// decides on Windows: root everywhere, anyone else where the files are theirs to write.
bool HiveFileWritable(const std::string& path);

// What stat() says of a hive file: anything read from it stays good only while this is unchanged.
struct HiveFileId {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    bool operator==(const HiveFileId&) const = default;
};
HiveFileId StatHiveFile(const std::string& path);

// One named value as RegReadSubkeyValues and RegReadKeyValues hand it out; data lives until the
// visit returns.
struct RegSubkeyValue {
    bool present = false;
    DWORD type = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
};
// Called with a subkey's name and one RegSubkeyValue per value name asked for; false stops the walk.
using RegSubkeyVisitor = std::function<bool(const std::u16string& name, const RegSubkeyValue* values)>;

// Not a Windows call: visits every subkey of key, in the order of RegEnumKeyExW, with the values
// of the given names, all read at once in one read transaction (so a writer in another process
// cannot make the walk skip or repeat a subkey). It is how a system store loads its thousands of
// entries without a handle, two queries and an enumeration step each. Returns ERROR_SUCCESS (also
// when visit stopped the walk) or the error RegEnumKeyExW would give. visit runs under the
// registry's lock and must not call the registry.
LONG RegReadSubkeyValues(HKEY key, const std::vector<LPCWSTR>& valueNames, const RegSubkeyVisitor& visit);

// Called once per value name asked for, with its index in the list, in no particular order.
using RegValueVisitor = std::function<void(std::size_t index, const RegSubkeyValue& value)>;

// Not a Windows call: RegOpenKeyExW of subKey below key and RegQueryValueExW of each name, in one
// read transaction and without a handle. A caller that opens a key only to read a few values pays
// for one look-up of the file instead of one per call, and a key read before costs one statement.
// Returns ERROR_SUCCESS (absent values are visited with present false) or the error RegOpenKeyExW
// would give; a failure of the file part way through may follow some visits. visit runs under the
// registry's lock and must not call the registry.
LONG RegReadKeyValues(HKEY key, LPCWSTR subKey, const std::vector<LPCWSTR>& valueNames, const RegValueVisitor& visit);
}  // namespace pal
#endif  // _WIN32

namespace pal {
// Both views of the machine's keys on a 64-bit Windows, for a setting every reader must see alike
// whatever its bitness (a 32-bit process is otherwise shown the 32-bit view alone).
inline constexpr REGSAM kRegistryViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
}  // namespace pal
