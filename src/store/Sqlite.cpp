#include "store/Sqlite.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace Vorn::Core::RDPClient::XPO::Sqlite {

namespace {

bool IsLocked(int rc) {
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// Who holds the file's lock, where the system can tell: SQLite takes POSIX
// record locks on a few bytes at 1 GiB into the file (the lock page), so the
// first lock there that would keep a writer out names its process. A lock of
// this process, or one in a WAL file's shared memory, is not seen.
std::string LockHolder(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000; // SQLite's pending byte, then reserved and shared
    probe.l_len = 512;
    const bool found = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0;
    ::close(fd);
    if (!found)
        return {};
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(probe.l_pid) + "/comm");
    std::getline(comm, name);
    return " (process " + std::to_string(probe.l_pid) + (name.empty() ? "" : ", " + name) + ")";
}

std::string Describe(sqlite3* db, int rc, const std::filesystem::path& file) {
    switch (rc & 0xff) {
    case SQLITE_NOTADB:
        return "the file is not a SQLite database";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "the database is locked by another program" + LockHolder(file);
    case SQLITE_READONLY:
        return "the database is read-only";
    case SQLITE_CANTOPEN:
        return "the file cannot be opened";
    case SQLITE_CORRUPT:
        return "the database file is damaged";
    case SQLITE_FULL:
        return "the disk is full";
    default:
        break;
    }
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return message != nullptr ? message : sqlite3_errstr(rc);
}

} // namespace

Connection::Connection(const std::filesystem::path& file, int busyTimeoutMs) : file_(file) {
    const int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = Describe(db_, rc, file);
        sqlite3_close(db_);
        db_ = nullptr;
        if (IsLocked(rc))
            throw StoreLockedError("Cannot open the settings database \"" + file.string() + "\": " + reason + ".");
        throw StoreError("Cannot open the settings database \"" + file.string() + "\": " + reason + ".");
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busyTimeoutMs);
}

// The _v2 form accepts a connection with unfinalized statements and delays the real close until
// they are gone.
Connection::~Connection() {
    sqlite3_close_v2(db_);
}

void Connection::SetBusyTimeout(int busyTimeoutMs) {
    sqlite3_busy_timeout(db_, busyTimeoutMs);
}

void Connection::Fail(const std::string& what, int rc) const {
    if (IsLocked(rc))
        throw StoreLockedError("Settings database \"" + file_.string() + "\": " + what +
                               " failed: " + Describe(db_, rc, file_) + ".");
    throw StoreError("Settings database \"" + file_.string() + "\": " + what +
                     " failed: " + Describe(db_, rc, file_) + ".");
}

void Connection::Execute(const std::string& sql, const char* what) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    // The text from sqlite3_exec is released at once because Fail gets the reason from the
    // connection. Freeing null is allowed.
    sqlite3_free(error);
    if (rc != SQLITE_OK)
        Fail(what != nullptr ? what : "updating the tables", rc);
}

// SQLite may open a write-protected file read-only even though read-write was asked for, so a
// successful open does not prove that writing works.
bool Connection::IsReadOnly() const {
    return sqlite3_db_readonly(db_, "main") == 1;
}

std::int64_t Connection::LastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE. An UPDATE whose WHERE matches nothing
// succeeds with 0, which is how the unit of work notices a vanished row.
int Connection::Changes() const {
    return sqlite3_changes(db_);
}

// The text is kept so that Step can tell a read from a write when it fails.
Statement::Statement(Connection& connection, const std::string& sql) : connection_(connection), sql_(sql) {
    const int rc =
        sqlite3_prepare_v2(connection_.Handle(), sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        connection_.Fail("preparing a query", rc);
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::Bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *number);
    } else {
        const QString& text = std::get<QString>(value);
        // A null QString is stored as NULL, the same as an absent value.
        if (text.isNull()) {
            rc = sqlite3_bind_null(stmt_, index);
        } else {
            // This buffer ends with the block, so SQLITE_TRANSIENT makes SQLite take its own copy
            // before then.
            const QByteArray utf8 = text.toUtf8();
            // An empty, non-null text must stay text: sqlite3_bind_text with a
            // null pointer would store NULL instead.
            rc = sqlite3_bind_text(stmt_, index, utf8.isEmpty() ? "" : utf8.constData(),
                                   static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        }
    }
    if (rc != SQLITE_OK)
        connection_.Fail("binding a value", rc);
}

bool Statement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Ends the failed run before the error is reported. The first word of the SQL then picks the
    // wording: "SELECT ..." reports reading, "UPDATE ..." reports writing.
    sqlite3_reset(stmt_);
    const std::string verb = sql_.substr(0, sql_.find(' '));
    connection_.Fail(verb == "SELECT" || verb == "PRAGMA" ? "reading" : "writing", rc);
}

// sqlite3_reset alone keeps the bound values, so they are cleared separately and the next run
// starts with NULL parameters.
void Statement::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const {
    return sqlite3_column_count(stmt_);
}

bool Statement::ColumnIsNull(int index) const {
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

// SQLite gives 0 for a NULL column, so use ColumnIsNull or Column where the difference matters.
std::int64_t Statement::ColumnInt(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

QString Statement::ColumnText(int index) const {
    if (ColumnIsNull(index))
        return QString();
    // The text is fetched before its length, because that call may convert the value and the
    // length must be that of the UTF-8 form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int bytes = sqlite3_column_bytes(stmt_, index);
    if (bytes == 0)
        return QStringLiteral(""); // empty but present
    return QString::fromUtf8(text, bytes);
}

Value Statement::Column(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_NULL:
        return std::monostate{};
    case SQLITE_INTEGER:
        return ColumnInt(index);
    // Floating-point and blob values also come out as text, since Value has no type for them.
    default:
        return ColumnText(index);
    }
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.Execute("BEGIN IMMEDIATE", "starting to write");
    // Set only after BEGIN succeeded. If it throws, no transaction exists and the destructor does
    // not run.
    open_ = true;
}

// The result of the rollback is ignored: this often runs while another exception is on its way,
// and a destructor must not throw.
Transaction::~Transaction() {
    if (open_)
        sqlite3_exec(connection_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// If COMMIT fails, open_ stays true and the destructor rolls back.
void Transaction::Commit() {
    connection_.Execute("COMMIT", "saving");
    open_ = false;
}

} // namespace Vorn::Core::RDPClient::XPO::Sqlite
