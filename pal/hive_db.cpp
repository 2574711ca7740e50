#include "pal/hive_db.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pal::hive {
namespace {

// How long a write waits for another process's transaction before it gives up.
constexpr int kBusyTimeoutMs = 3000;
// Marks a file as one of our hives ("NPQH"); any other database is refused as ERROR_BADDB.
constexpr std::int64_t kApplicationId = 0x4E505148;
constexpr std::int64_t kSchemaVersion = 1;

const char* const kSql[] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT id FROM keys WHERE parent=?1 AND folded=?2",
    "SELECT 1 FROM keys WHERE id=?1",
    "INSERT INTO keys(parent,name,folded) VALUES(?1,?2,?3)",
    "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1",
    "DELETE FROM keys WHERE id=?1",
    "DELETE FROM vals WHERE key=?1",
    // UNION, not UNION ALL: a damaged file with a cycle of parents must still terminate.
    "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent=?1 UNION "
    "SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id) "
    "DELETE FROM vals WHERE key IN (SELECT id FROM sub)",
    "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent=?1 UNION "
    "SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id) "
    "DELETE FROM keys WHERE id IN (SELECT id FROM sub)",
    "SELECT type,data FROM vals WHERE key=?1 AND folded=?2",
    // An existing value keeps the case of its name, as on Windows.
    ("INSERT INTO vals(key,folded,name,type,data) VALUES(?1,?2,?3,?4,?5) "
     "ON CONFLICT(key,folded) DO UPDATE SET type=excluded.type, data=excluded.data"),
    "DELETE FROM vals WHERE key=?1 AND folded=?2",
    "SELECT name,folded FROM keys WHERE parent=?1 ORDER BY folded LIMIT 1 OFFSET ?2",
    "SELECT name,folded FROM keys WHERE parent=?1 AND folded>?2 ORDER BY folded LIMIT 1",
    "PRAGMA data_version",
    // Rows of one subkey are adjacent (ordered by its folded name, then by its id for safety);
    // a subkey without values still gives one row, with null value columns.
    "SELECT k.id,k.name,v.folded,v.type,v.data FROM keys k LEFT JOIN vals v ON v.key=k.id "
    "WHERE k.parent=?1 ORDER BY k.folded,k.id",
    "BEGIN",
    // Up to kFoundValues names, each row with the number of its name; unused ones are bound to
    // null, which matches nothing. (An IN list would build a temporary table at every run.)
    "SELECT 0,type,data FROM vals WHERE key=?1 AND folded=?2 UNION ALL "
    "SELECT 1,type,data FROM vals WHERE key=?1 AND folded=?3 UNION ALL "
    "SELECT 2,type,data FROM vals WHERE key=?1 AND folded=?4 UNION ALL "
    "SELECT 3,type,data FROM vals WHERE key=?1 AND folded=?5",
};
constexpr std::size_t kFoundValues = 4;
constexpr std::size_t kMaxFound = 256;

const char kSchema[] =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name BLOB NOT NULL, folded BLOB NOT NULL);"
    "CREATE UNIQUE INDEX keys_by_name ON keys(parent, folded);"
    "CREATE TABLE vals(key INTEGER NOT NULL, folded BLOB NOT NULL, name BLOB NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, folded)) WITHOUT ROWID;"
    "INSERT INTO keys(id,parent,name,folded) VALUES(1,0,x'',x'');";

// Resets a statement when the scope ends so that no read lock outlives the call.
class StmtUse {
public:
    explicit StmtUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~StmtUse() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    StmtUse(const StmtUse&) = delete;
    StmtUse& operator=(const StmtUse&) = delete;

private:
    sqlite3_stmt* stmt_;
};

// Names as big-endian UTF-16 bytes: memcmp order is then code-unit order.
std::string ToBytes(const std::u16string& s) {
    std::string out(s.size() * 2, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        out[2 * i] = static_cast<char>(s[i] >> 8);
        out[2 * i + 1] = static_cast<char>(s[i] & 0xFF);
    }
    return out;
}

std::u16string FromBytes(const void* p, int n) {
    std::u16string out;
    if (!p || n <= 0) return out;
    const auto* b = static_cast<const unsigned char*>(p);
    out.resize(static_cast<std::size_t>(n) / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    return out;
}

// A zero-length blob needs a non-null pointer, or SQLite binds NULL.
int BindBytes(sqlite3_stmt* s, int index, const void* data, std::size_t size) {
    return sqlite3_bind_blob64(s, index, size ? data : "", size, SQLITE_STATIC);
}

int BindBytes(sqlite3_stmt* s, int index, const std::string& bytes) {
    return BindBytes(s, index, bytes.data(), bytes.size());
}

DWORD MakeDirs(const std::string& dir, mode_t mode) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), mode) == 0) {
            chmod(part.c_str(), mode);  // the mode asked for, whatever the umask
        } else if (errno != EEXIST) {
            return errno == EACCES || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

void StmtDeleter::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
void DbDeleter::operator()(sqlite3* db) const { sqlite3_close(db); }

// A write transaction: BEGIN IMMEDIATE takes the write lock at once (waiting up to the busy
// timeout), and anything not committed is rolled back when the scope ends.
class Hive::Transaction {
public:
    explicit Transaction(Hive& hive) : hive_(hive) {}
    ~Transaction() {
        if (began_ && !committed_ && !sqlite3_get_autocommit(hive_.db_.get())) Run(kRollback);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    DWORD Begin() {
        // Commit and rollback are ready before the transaction starts, so that ending it cannot
        // fail for want of a statement.
        sqlite3_stmt* unused = nullptr;
        for (Stmt which : {kCommit, kRollback}) {
            int prc = hive_.Prepare(which, &unused);
            if (prc != SQLITE_OK) return hive_.Error(prc);
        }
        hive_.wrote_ = true;
        int rc = Run(kBegin);
        if (rc != SQLITE_DONE) return hive_.Error(rc);
        began_ = true;
        return ERROR_SUCCESS;
    }
    DWORD Commit() {
        int rc = Run(kCommit);
        if (rc != SQLITE_DONE) return hive_.Error(rc);
        committed_ = true;
        ++hive_.ownWrites_;
        return ERROR_SUCCESS;
    }

private:
    int Run(Stmt which) {
        sqlite3_stmt* s = nullptr;
        int rc = hive_.Prepare(which, &s);
        if (rc != SQLITE_OK) return rc;
        StmtUse use(s);
        return sqlite3_step(s);
    }

    Hive& hive_;
    bool began_ = false;
    bool committed_ = false;
};

// One read transaction around several statements: the file is locked and checked once instead of
// once per statement. Does nothing inside a transaction already open, or when it cannot begin (each
// statement then runs on its own, as without it).
class Hive::ReadScope {
public:
    bool active() const { return active_; }

    explicit ReadScope(Hive& hive) : hive_(hive) {
        sqlite3* db = hive_.db_.get();
        if (!db || !sqlite3_get_autocommit(db)) return;
        sqlite3_stmt* commit = nullptr;
        sqlite3_stmt* begin = nullptr;
        if (hive_.Prepare(kCommit, &commit) != SQLITE_OK || hive_.Prepare(kBeginRead, &begin) != SQLITE_OK) return;
        StmtUse use(begin);
        active_ = sqlite3_step(begin) == SQLITE_DONE;
    }
    ~ReadScope() {
        sqlite3* db = hive_.db_.get();
        if (!active_ || sqlite3_get_autocommit(db)) return;
        int rc = SQLITE_OK;
        {
            sqlite3_stmt* commit = hive_.stmts_[kCommit].get();
            StmtUse use(commit);
            rc = sqlite3_step(commit);
        }
        if (rc != SQLITE_DONE && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    Hive& hive_;
    bool active_ = false;
};

Hive::Hive(std::string path, bool machine)
    : path_(std::move(path)), machine_(machine), owner_(static_cast<pid_t>(GetCurrentProcessId())) {}

Hive::~Hive() = default;

DWORD Hive::Open(const std::string& path, bool machine, bool writable, std::shared_ptr<Hive>* out) {
    std::shared_ptr<Hive> hive(new Hive(path, machine));
    DWORD err = hive->Initialise(writable);
    if (err != ERROR_SUCCESS) return err;
    *out = std::move(hive);
    return ERROR_SUCCESS;
}

DWORD Hive::Error(int rc) const {
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_CANTOPEN:
        return db_ && sqlite3_system_errno(db_.get()) == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    case SQLITE_FULL:
    case SQLITE_IOERR: return ERROR_CANTWRITE;
    case SQLITE_TOOBIG: return ERROR_INVALID_PARAMETER;
    default: return ERROR_BADDB;  // corrupt, not a database, or not our schema
    }
}

DWORD Hive::Exec(const char* sql) {
    int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Error(rc);
}

DWORD Hive::Initialise(bool writable) {
    int flags = SQLITE_OPEN_NOMUTEX;  // the registry serialises every call itself
    if (writable) {
        std::size_t slash = path_.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            DWORD err = MakeDirs(path_.substr(0, slash), machine_ ? 0755 : 0700);
            if (err != ERROR_SUCCESS) return err;
        }
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else {
        struct stat st {};
        if (stat(path_.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return ERROR_SUCCESS;  // reads as empty
            return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
        }
        flags |= SQLITE_OPEN_READONLY;
        readOnly_ = true;
    }

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path_.c_str(), &raw, flags, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
        DWORD err = Error(rc);
        db_.reset();
        return err;
    }
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    // Every commit is synced: a committed write survives a crash.
    DWORD err = Exec("PRAGMA synchronous=FULL");
    if (err != ERROR_SUCCESS) return err;

    std::int64_t appId = 0;
    std::int64_t objects = 0;
    {
        sqlite3_stmt* raw_stmt = nullptr;
        rc = sqlite3_prepare_v2(db_.get(),
                                "SELECT (SELECT application_id FROM pragma_application_id),"
                                " (SELECT count(*) FROM sqlite_master)",
                                -1, &raw_stmt, nullptr);
        StmtPtr probe(raw_stmt);
        if (rc != SQLITE_OK) return Error(rc);
        rc = sqlite3_step(probe.get());
        if (rc != SQLITE_ROW) return Error(rc);
        appId = sqlite3_column_int64(probe.get(), 0);
        objects = sqlite3_column_int64(probe.get(), 1);
    }
    if (appId != kApplicationId) {
        if (appId != 0 || objects != 0) return ERROR_BADDB;
        if (readOnly_) {  // an empty file nobody has written yet
            db_.reset();
            return ERROR_SUCCESS;
        }
        err = CreateSchema();
        if (err != ERROR_SUCCESS) return err;
        // Everyone reads the machine hive, whatever umask its creator had.
        if (machine_) chmod(path_.c_str(), 0644);
    }
    // The user's hive takes a write-ahead log, whose commit costs one sync instead of about four.
    // The machine hive keeps the rollback journal: a reader without write access to its folder
    // cannot open a write-ahead-logged file when no writer has it open.
    if (!machine_ && !readOnly_ && (err = Exec("PRAGMA journal_mode=WAL")) != ERROR_SUCCESS) return err;
    // The two statements every look-up runs are prepared now: they also prove that both tables
    // exist with the columns we use. The rest wait for their first use.
    sqlite3_stmt* unused = nullptr;
    for (Stmt which : {kFindChild, kQueryValue}) {
        rc = Prepare(which, &unused);
        if (rc != SQLITE_OK) return Error(rc);
    }
    return ERROR_SUCCESS;
}

DWORD Hive::CreateSchema() {
    wrote_ = true;
    DWORD err = Exec("BEGIN IMMEDIATE");
    if (err != ERROR_SUCCESS) return err;
    // Another process may have created the tables while we waited for the lock.
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), "PRAGMA application_id", -1, &raw, nullptr);
    StmtPtr probe(raw);
    std::int64_t appId = -1;
    if (rc == SQLITE_OK && sqlite3_step(probe.get()) == SQLITE_ROW) appId = sqlite3_column_int64(probe.get(), 0);
    probe.reset();
    if (appId == 0) {
        std::string sql = std::string(kSchema) + "PRAGMA application_id=" + std::to_string(kApplicationId) +
                          ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
        err = Exec(sql.c_str());
    } else if (appId != kApplicationId) {
        err = rc == SQLITE_OK ? ERROR_BADDB : Error(rc);
    }
    if (err == ERROR_SUCCESS) err = Exec("COMMIT");
    if (err != ERROR_SUCCESS && !sqlite3_get_autocommit(db_.get())) Exec("ROLLBACK");
    return err;
}

// Statements are prepared on first use: most hives are opened for a look-up or two, and
// preparing all of them cost more than the look-ups themselves.
int Hive::Prepare(Stmt which, sqlite3_stmt** out) {
    static_assert(sizeof(kSql) / sizeof(kSql[0]) == kStmtCount);
    if (!stmts_[which]) {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v3(db_.get(), kSql[which], -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        StmtPtr stmt(raw);
        if (rc != SQLITE_OK) return rc;
        if (!stmt) return SQLITE_ERROR;  // an empty statement: never for our fixed texts
        stmts_[which] = std::move(stmt);
    }
    *out = stmts_[which].get();
    return SQLITE_OK;
}

DWORD Hive::CheckWritable() const {
    if (!db_ || readOnly_) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

DWORD Hive::KeyExists(KeyId key) {
    if (!db_) return key == kRootKey ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    sqlite3_stmt* s = nullptr;
    if (int prc = Prepare(kKeyExists, &s); prc != SQLITE_OK) return Error(prc);
    StmtUse use(s);
    sqlite3_bind_int64(s, 1, key);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : Error(rc);
}

DWORD Hive::FindChild(KeyId parent, const std::u16string& folded, KeyId* child) {
    if (!db_) return ERROR_FILE_NOT_FOUND;
    sqlite3_stmt* s = nullptr;
    if (int prc = Prepare(kFindChild, &s); prc != SQLITE_OK) return Error(prc);
    StmtUse use(s);
    std::string key = ToBytes(folded);
    sqlite3_bind_int64(s, 1, parent);
    BindBytes(s, 2, key);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        *child = sqlite3_column_int64(s, 0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Error(rc);
}

DWORD Hive::Walk(KeyId base, const std::vector<KeyName>& path, KeyId* out) {
    if (path.empty()) {
        *out = base;
        return KeyExists(base);
    }
    KeyId current = base;
    for (std::size_t i = 0; i < path.size(); ++i) {
        KeyId child = 0;
        DWORD err = FindChild(current, path[i].folded, &child);
        if (err == ERROR_FILE_NOT_FOUND && i == 0) {
            DWORD exists = KeyExists(base);
            if (exists != ERROR_SUCCESS) return exists;
        }
        if (err != ERROR_SUCCESS) return err;
        current = child;
    }
    *out = current;
    return ERROR_SUCCESS;
}

DWORD Hive::Resolve(KeyId base, std::u16string_view text, const std::vector<KeyName>& path, KeyId* out) {
    if (path.size() < 2) return Walk(base, path, out);
    ReadScope read(*this);
    return read.active() ? WalkInRead(base, text, path, out) : Walk(base, path, out);
}

std::uint32_t Hive::FileVersion() const {
    unsigned int version = 0;
    if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return 0;
    return version;
}

std::string Hive::FoundName(KeyId base, std::u16string_view text) {
    std::string name(reinterpret_cast<const char*>(&base), sizeof(base));
    name.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    return name;
}

// A key path costs a statement per component, and callers open the same few deep paths again and
// again. SQLite's file version, read inside the transaction, says whether any connection, this one
// included, has changed the file since a key was found.
DWORD Hive::WalkInRead(KeyId base, std::u16string_view text, const std::vector<KeyName>& path, KeyId* out) {
    std::string name = FoundName(base, text);
    if (auto hit = found_.find(name); hit != found_.end()) {
        // The check starts the read, so the version below is this transaction's.
        if (KeyExists(hit->second.key) == ERROR_SUCCESS && FileVersion() == hit->second.version) {
            *out = hit->second.key;
            return ERROR_SUCCESS;
        }
        found_.erase(hit);
    }
    DWORD err = Walk(base, path, out);
    if (err != ERROR_SUCCESS) return err;
    if (found_.size() >= kMaxFound) found_.clear();
    found_.emplace(std::move(name), Found{*out, FileVersion()});
    return ERROR_SUCCESS;
}

DWORD Hive::QueryValue(KeyId key, const std::u16string& folded, DWORD* type, BYTE* data, DWORD* size) {
    if (!db_) return KeyExists(key) == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    sqlite3_stmt* s = nullptr;
    if (int prc = Prepare(kQueryValue, &s); prc != SQLITE_OK) return Error(prc);
    StmtUse use(s);
    std::string name = ToBytes(folded);
    sqlite3_bind_int64(s, 1, key);
    BindBytes(s, 2, name);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) {
        DWORD exists = KeyExists(key);
        return exists == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : exists;
    }
    if (rc != SQLITE_ROW) return Error(rc);

    if (type) *type = static_cast<DWORD>(sqlite3_column_int64(s, 0));
    const void* bytes = sqlite3_column_blob(s, 1);
    auto stored = static_cast<DWORD>(sqlite3_column_bytes(s, 1));
    if (!data) {
        if (size) *size = stored;
        return ERROR_SUCCESS;
    }
    if (*size < stored) {
        *size = stored;
        return ERROR_MORE_DATA;
    }
    if (stored) std::memcpy(data, bytes, stored);
    *size = stored;
    return ERROR_SUCCESS;
}

DWORD Hive::DataVersion(std::uint64_t* version) {
    sqlite3_stmt* s = nullptr;
    if (int prc = Prepare(kDataVersion, &s); prc != SQLITE_OK) return Error(prc);
    StmtUse use(s);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) return Error(rc);
    *version = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
    return ERROR_SUCCESS;
}

DWORD Hive::EnumKey(KeyId key, DWORD index, EnumCursor* cursor, std::u16string* name) {
    if (!db_) return KeyExists(key) == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    // The cursor is good only while nobody, in this process or another, has written the hive.
    std::uint64_t version = 0;
    bool fresh = false;
    if (cursor) {
        DWORD err = DataVersion(&version);
        if (err != ERROR_SUCCESS) return err;
        fresh = cursor->valid && cursor->dataVersion == version && cursor->ownWrites == ownWrites_;
        if (fresh && index == cursor->index) {
            *name = cursor->name;
            return ERROR_SUCCESS;
        }
    }
    bool next = fresh && index == cursor->index + 1;
    sqlite3_stmt* s = nullptr;
    if (int prc = Prepare(next ? kEnumAfter : kEnumAt, &s); prc != SQLITE_OK) return Error(prc);
    StmtUse use(s);
    sqlite3_bind_int64(s, 1, key);
    if (next)
        BindBytes(s, 2, cursor->foldedKey);
    else
        sqlite3_bind_int64(s, 2, index);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) {
        if (cursor) cursor->valid = false;
        DWORD exists = KeyExists(key);
        return exists == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : exists;
    }
    if (rc != SQLITE_ROW) return Error(rc);
    *name = FromBytes(sqlite3_column_blob(s, 0), sqlite3_column_bytes(s, 0));
    if (cursor) {
        const void* folded = sqlite3_column_blob(s, 1);
        int n = sqlite3_column_bytes(s, 1);
        cursor->foldedKey.assign(folded ? static_cast<const char*>(folded) : "", static_cast<std::size_t>(n));
        cursor->name = *name;
        cursor->index = index;
        cursor->dataVersion = version;
        cursor->ownWrites = ownWrites_;
        cursor->valid = true;
    }
    return ERROR_SUCCESS;
}

namespace {

// The values of one subkey gathered across its rows; buffers keep their capacity between subkeys.
class SubkeyRows {
public:
    explicit SubkeyRows(const std::vector<std::u16string>& folded) : values_(folded.size()), data_(folded.size()) {
        names_.reserve(folded.size());
        for (const std::u16string& name : folded) names_.push_back(ToBytes(name));
    }

    void Start(const void* name, int size) {
        name_ = FromBytes(name, size);
        for (SubkeyValue& v : values_) v = SubkeyValue{};
    }

    void Add(sqlite3_stmt* s) {
        if (sqlite3_column_type(s, 2) == SQLITE_NULL) return;  // a subkey without values
        const void* folded = sqlite3_column_blob(s, 2);
        const auto foldedSize = static_cast<std::size_t>(sqlite3_column_bytes(s, 2));
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i].size() != foldedSize) continue;
            if (foldedSize && std::memcmp(names_[i].data(), folded, foldedSize) != 0) continue;
            const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(s, 4));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, 4));
            data_[i].assign(bytes, bytes + size);
            const auto type = static_cast<DWORD>(sqlite3_column_int64(s, 3));
            values_[i] = {true, type, data_[i].data(), static_cast<DWORD>(size)};
        }
    }

    bool Visit(const SubkeyVisitor& visit) const { return visit(name_, values_.data()); }

private:
    std::vector<std::string> names_;
    std::vector<SubkeyValue> values_;
    std::vector<std::vector<BYTE>> data_;
    std::u16string name_;
};

}  // namespace

DWORD Hive::ReadSubkeyValues(KeyId key, const std::vector<std::u16string>& folded, const SubkeyVisitor& visit) {
    if (!db_) return KeyExists(key);
    SubkeyRows rows(folded);
    {
        sqlite3_stmt* s = nullptr;
        if (int prc = Prepare(kSubkeyValues, &s); prc != SQLITE_OK) return Error(prc);
        StmtUse use(s);
        sqlite3_bind_int64(s, 1, key);
        KeyId current = 0;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const KeyId id = sqlite3_column_int64(s, 0);
            if (id != current) {
                if (current != 0 && !rows.Visit(visit)) return ERROR_SUCCESS;
                current = id;
                rows.Start(sqlite3_column_blob(s, 1), sqlite3_column_bytes(s, 1));
            }
            rows.Add(s);
        }
        if (rc != SQLITE_DONE) return Error(rc);
        if (current != 0) {
            rows.Visit(visit);
            return ERROR_SUCCESS;
        }
    }
    // No subkey: tell an empty key from one deleted since it was opened.
    return KeyExists(key);
}

bool Hive::ReadFoundKeyValues(KeyId key, std::uint32_t version, const std::vector<std::u16string>& folded,
                              const ValueVisitor& visit, DWORD* result) {
    sqlite3_stmt* s = nullptr;
    if (folded.size() > kFoundValues || Prepare(kQueryValues, &s) != SQLITE_OK) return false;
    StmtUse use(s);
    std::string names[kFoundValues];
    sqlite3_bind_int64(s, 1, key);
    for (std::size_t i = 0; i < folded.size(); ++i) {
        names[i] = ToBytes(folded[i]);
        BindBytes(s, static_cast<int>(i + 2), names[i]);
    }
    // The first step begins the read; its version must be the one the key was found under.
    int rc = sqlite3_step(s);
    if ((rc != SQLITE_ROW && rc != SQLITE_DONE) || FileVersion() != version) return false;
    bool seen[kFoundValues] = {};
    for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
        const auto i = static_cast<std::size_t>(sqlite3_column_int64(s, 0));
        if (i >= folded.size() || seen[i]) continue;
        seen[i] = true;
        visit(i, SubkeyValue{true, static_cast<DWORD>(sqlite3_column_int64(s, 1)),
                             static_cast<const BYTE*>(sqlite3_column_blob(s, 2)),
                             static_cast<DWORD>(sqlite3_column_bytes(s, 2))});
    }
    if (rc != SQLITE_DONE) {
        *result = Error(rc);
        return true;
    }
    for (std::size_t i = 0; i < folded.size(); ++i)
        if (!seen[i]) visit(i, SubkeyValue{});
    *result = ERROR_SUCCESS;
    return true;
}

DWORD Hive::ReadKeyValues(KeyId base, std::u16string_view text, const PathSplitter& split,
                          const std::vector<std::u16string>& folded, const ValueVisitor& visit) {
    // A key found before is read with one statement and no transaction of its own.
    if (db_) {
        if (auto hit = found_.find(FoundName(base, text)); hit != found_.end()) {
            DWORD result = ERROR_SUCCESS;
            if (ReadFoundKeyValues(hit->second.key, hit->second.version, folded, visit, &result)) return result;
        }
    }
    std::vector<KeyName> path;
    if (DWORD err = split(&path); err != ERROR_SUCCESS) return err;
    ReadScope read(*this);
    KeyId key = 0;
    if (DWORD err = read.active() && path.size() >= 2 ? WalkInRead(base, text, path, &key) : Walk(base, path, &key);
        err != ERROR_SUCCESS)
        return err;
    if (!db_) {  // a missing read-only file: the root exists and holds nothing
        for (std::size_t i = 0; i < folded.size(); ++i) visit(i, SubkeyValue{});
        return ERROR_SUCCESS;
    }
    sqlite3_stmt* s = nullptr;
    if (int prc = Prepare(kQueryValue, &s); prc != SQLITE_OK) return Error(prc);
    for (std::size_t i = 0; i < folded.size(); ++i) {
        StmtUse use(s);
        std::string name = ToBytes(folded[i]);
        sqlite3_bind_int64(s, 1, key);
        BindBytes(s, 2, name);
        int rc = sqlite3_step(s);
        SubkeyValue value;
        if (rc == SQLITE_ROW) {
            value.present = true;
            value.type = static_cast<DWORD>(sqlite3_column_int64(s, 0));
            value.data = static_cast<const BYTE*>(sqlite3_column_blob(s, 1));
            value.size = static_cast<DWORD>(sqlite3_column_bytes(s, 1));
        } else if (rc != SQLITE_DONE) {
            return Error(rc);
        }
        visit(i, value);
    }
    return ERROR_SUCCESS;
}

DWORD Hive::CreatePath(KeyId base, const std::vector<KeyName>& path, KeyId* out, bool* created) {
    DWORD err = CheckWritable();
    if (err != ERROR_SUCCESS) return err;
    Transaction tx(*this);
    if ((err = tx.Begin()) != ERROR_SUCCESS) return err;
    if ((err = KeyExists(base)) != ERROR_SUCCESS) return err;

    KeyId current = base;
    bool made = false;
    for (const KeyName& part : path) {
        KeyId child = 0;
        err = FindChild(current, part.folded, &child);
        if (err == ERROR_FILE_NOT_FOUND) {
            sqlite3_stmt* s = nullptr;
            if (int prc = Prepare(kInsertKey, &s); prc != SQLITE_OK) return Error(prc);
            StmtUse use(s);
            std::string name = ToBytes(part.name);
            std::string folded = ToBytes(part.folded);
            sqlite3_bind_int64(s, 1, current);
            BindBytes(s, 2, name);
            BindBytes(s, 3, folded);
            int rc = sqlite3_step(s);
            if (rc != SQLITE_DONE) return Error(rc);
            child = sqlite3_last_insert_rowid(db_.get());
            made = true;
        } else if (err != ERROR_SUCCESS) {
            return err;
        }
        current = child;
    }
    if ((err = tx.Commit()) != ERROR_SUCCESS) return err;
    *out = current;
    *created = made;
    return ERROR_SUCCESS;
}

DWORD Hive::SetValue(KeyId key, const KeyName& name, DWORD type, const BYTE* data, DWORD size) {
    DWORD err = CheckWritable();
    if (err != ERROR_SUCCESS) return err;
    Transaction tx(*this);
    if ((err = tx.Begin()) != ERROR_SUCCESS) return err;
    if ((err = KeyExists(key)) != ERROR_SUCCESS) return err;
    {
        sqlite3_stmt* s = nullptr;
        if (int prc = Prepare(kSetValue, &s); prc != SQLITE_OK) return Error(prc);
        StmtUse use(s);
        std::string folded = ToBytes(name.folded);
        std::string original = ToBytes(name.name);
        sqlite3_bind_int64(s, 1, key);
        BindBytes(s, 2, folded);
        BindBytes(s, 3, original);
        sqlite3_bind_int64(s, 4, type);
        int rc = BindBytes(s, 5, data, size);
        if (rc == SQLITE_OK) rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) return Error(rc);
    }
    return tx.Commit();
}

DWORD Hive::DeleteValue(KeyId key, const std::u16string& folded) {
    DWORD err = CheckWritable();
    if (err != ERROR_SUCCESS) return err;
    Transaction tx(*this);
    if ((err = tx.Begin()) != ERROR_SUCCESS) return err;
    if ((err = KeyExists(key)) != ERROR_SUCCESS) return err;
    {
        sqlite3_stmt* s = nullptr;
        if (int prc = Prepare(kDeleteValue, &s); prc != SQLITE_OK) return Error(prc);
        StmtUse use(s);
        std::string name = ToBytes(folded);
        sqlite3_bind_int64(s, 1, key);
        BindBytes(s, 2, name);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) return Error(rc);
        if (sqlite3_changes(db_.get()) == 0) return ERROR_FILE_NOT_FOUND;
    }
    return tx.Commit();
}

DWORD Hive::DeleteKey(KeyId base, const std::vector<KeyName>& path) {
    DWORD err = CheckWritable();
    if (err != ERROR_SUCCESS) return err;
    Transaction tx(*this);
    if ((err = tx.Begin()) != ERROR_SUCCESS) return err;
    KeyId target = 0;
    if ((err = Walk(base, path, &target)) != ERROR_SUCCESS) return err;
    if (target == kRootKey) return ERROR_ACCESS_DENIED;
    {
        sqlite3_stmt* s = nullptr;
        if (int prc = Prepare(kHasChildren, &s); prc != SQLITE_OK) return Error(prc);
        StmtUse use(s);
        sqlite3_bind_int64(s, 1, target);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;  // Windows refuses a key with subkeys
        if (rc != SQLITE_DONE) return Error(rc);
    }
    for (Stmt which : {kDeleteKeyValues, kDeleteKeyRow}) {
        sqlite3_stmt* s = nullptr;
        if (int prc = Prepare(which, &s); prc != SQLITE_OK) return Error(prc);
        StmtUse use(s);
        sqlite3_bind_int64(s, 1, target);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) return Error(rc);
    }
    return tx.Commit();
}

DWORD Hive::DeleteTree(KeyId base, const std::vector<KeyName>& path, bool keepKey) {
    DWORD err = CheckWritable();
    if (err != ERROR_SUCCESS) return err;
    Transaction tx(*this);
    if ((err = tx.Begin()) != ERROR_SUCCESS) return err;
    KeyId target = 0;
    if ((err = Walk(base, path, &target)) != ERROR_SUCCESS) return err;
    if (target == kRootKey && !keepKey) return ERROR_ACCESS_DENIED;
    // Values first: the value rows of the subtree are found through the key rows.
    for (Stmt which : {kDeleteDescValues, kDeleteDescKeys, kDeleteKeyValues, kDeleteKeyRow}) {
        if (which == kDeleteKeyRow && keepKey) break;
        sqlite3_stmt* s = nullptr;
        if (int prc = Prepare(which, &s); prc != SQLITE_OK) return Error(prc);
        StmtUse use(s);
        sqlite3_bind_int64(s, 1, target);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) return Error(rc);
    }
    return tx.Commit();
}

}  // namespace pal::hive
