// One registry hive: a SQLite database of keys and values. Only pal/ knows about SQLite, and
// within pal/ only this file and its source.
//
// Keys are rows (id, parent, name, folded) with a unique index on (parent, folded); the hive's
// root is row 1. Values are rows (key, folded, name, type, data). Names are stored as big-endian
// UTF-16 so that byte order is code-unit order, which gives enumeration its order by folded name.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pal/registry.h"
#include "pal/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pal::hive {

using KeyId = std::int64_t;
constexpr KeyId kRootKey = 1;

// One path component as given and folded.
struct KeyName {
    std::u16string name;
    std::u16string folded;
};

// Where a handle's last enumeration stopped, so that walking index 0, 1, 2 ... costs one index
// step per call instead of an OFFSET scan.
struct EnumCursor {
    bool valid = false;
    DWORD index = 0;
    std::u16string name;
    std::string foldedKey;
    std::uint64_t dataVersion = 0;
    std::uint64_t ownWrites = 0;
};

using SubkeyValue = RegSubkeyValue;
using SubkeyVisitor = RegSubkeyVisitor;
using ValueVisitor = RegValueVisitor;
// Splits a key path into components when it is needed: a path found before is not split again.
using PathSplitter = std::function<DWORD(std::vector<KeyName>* path)>;

struct StmtDeleter {
    void operator()(sqlite3_stmt* stmt) const;
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;
struct DbDeleter {
    void operator()(sqlite3* db) const;
};
using DbPtr = std::unique_ptr<sqlite3, DbDeleter>;

class Hive {
public:
    // Opens the database at path. writable: open read-write, creating the folder, the file and
    // the tables as needed; otherwise read-only, and a missing file reads as an empty hive.
    // machine: every write needs root rights. Returns ERROR_SUCCESS and the hive in *out, or
    // ERROR_BADDB (not a hive), ERROR_ACCESS_DENIED, ERROR_BUSY, ERROR_CANTOPEN ...
    static DWORD Open(const std::string& path, bool machine, bool writable, std::shared_ptr<Hive>* out);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    const std::string& path() const { return path_; }
    pid_t owner() const { return owner_; }
    // Whether the file was opened read-write (a read-only or missing file serves reads only).
    bool writable() const { return db_ && !readOnly_; }
    // Whether this connection has begun a write (its schema included): its changes may sit in the
    // write-ahead log until the connection closes.
    bool wrote() const { return wrote_; }

    // Reads. ERROR_KEY_DELETED when the starting key no longer exists.
    DWORD KeyExists(KeyId key);
    // Walks names below base; ERROR_FILE_NOT_FOUND for a missing component. text is the path as
    // given, which names the result among the keys found before.
    DWORD Resolve(KeyId base, std::u16string_view text, const std::vector<KeyName>& path, KeyId* out);
    // Copies the value with the Windows size protocol (data may be null to ask the size).
    DWORD QueryValue(KeyId key, const std::u16string& folded, DWORD* type, BYTE* data, DWORD* size);
    // The subkey at index in folded order; ERROR_NO_MORE_ITEMS past the end. cursor may be null.
    DWORD EnumKey(KeyId key, DWORD index, EnumCursor* cursor, std::u16string* name);
    // Visits every subkey of key in folded order with the values of the given folded names, all
    // read by one statement: one read transaction for the whole walk instead of an open, a query
    // per value and an enumeration step per subkey.
    DWORD ReadSubkeyValues(KeyId key, const std::vector<std::u16string>& folded, const SubkeyVisitor& visit);
    // Resolve and a QueryValue per folded name in one read transaction; each value is visited once
    // with its index, absent ones with present false, in no particular order.
    DWORD ReadKeyValues(KeyId base, std::u16string_view text, const PathSplitter& split,
                        const std::vector<std::u16string>& folded, const ValueVisitor& visit);

    // Writes, each one transaction; ERROR_ACCESS_DENIED without the rights the hive requires.
    DWORD CreatePath(KeyId base, const std::vector<KeyName>& path, KeyId* out, bool* created);
    DWORD SetValue(KeyId key, const KeyName& name, DWORD type, const BYTE* data, DWORD size);
    DWORD DeleteValue(KeyId key, const std::u16string& folded);
    // Deletes the key at path (empty: base itself) when it has no subkeys.
    DWORD DeleteKey(KeyId base, const std::vector<KeyName>& path);
    // Deletes everything below the key at path (empty: base) and, unless keepKey, the key itself.
    DWORD DeleteTree(KeyId base, const std::vector<KeyName>& path, bool keepKey);

private:
    enum Stmt {
        kBegin, kCommit, kRollback, kFindChild, kKeyExists, kInsertKey, kHasChildren, kDeleteKeyRow,
        kDeleteKeyValues, kDeleteDescValues, kDeleteDescKeys, kQueryValue, kSetValue, kDeleteValue,
        kEnumAt, kEnumAfter, kDataVersion, kSubkeyValues, kBeginRead, kQueryValues, kStmtCount
    };
    class Transaction;
    class ReadScope;

    Hive(std::string path, bool machine);
    DWORD Initialise(bool writable);
    DWORD CreateSchema();
    // Returns the statement, preparing it on first use; a SQLite result code.
    int Prepare(Stmt which, sqlite3_stmt** out);
    DWORD CheckWritable() const;
    DWORD FindChild(KeyId parent, const std::u16string& folded, KeyId* child);
    DWORD Walk(KeyId base, const std::vector<KeyName>& path, KeyId* out);
    // Walk inside a read transaction, answered from the keys found before while the file is
    // unchanged.
    DWORD WalkInRead(KeyId base, std::u16string_view text, const std::vector<KeyName>& path, KeyId* out);
    // The values of a key found before, by one statement, when the file is unchanged since; false
    // (and nothing visited) when it changed or the statement could not start.
    bool ReadFoundKeyValues(KeyId key, std::uint32_t version, const std::vector<std::u16string>& folded,
                            const ValueVisitor& visit, DWORD* result);
    // SQLite's count of changes to the file, by any connection; meaningful inside a read.
    std::uint32_t FileVersion() const;
    static std::string FoundName(KeyId base, std::u16string_view text);
    DWORD DataVersion(std::uint64_t* version);
    DWORD Exec(const char* sql);
    DWORD Error(int rc) const;

    std::string path_;
    bool machine_;
    pid_t owner_;
    DbPtr db_;  // null for a read-only hive whose file does not exist yet
    bool readOnly_ = false;
    std::uint64_t ownWrites_ = 0;
    bool wrote_ = false;
    StmtPtr stmts_[kStmtCount];
    // Keys found by path (base and text as given), each good while the file's version is the one
    // it was found under.
    struct Found {
        KeyId key = 0;
        std::uint32_t version = 0;
    };
    std::unordered_map<std::string, Found> found_;
};

}  // namespace pal::hive
