#pragma once
// A thin RAII layer over the sqlite3 C API: a connection, a prepared statement
// and a transaction that rolls back unless committed. Every failure becomes a
// StoreError that names what was being done and what SQLite said.
//
// Values only ever reach SQLite through sqlite3_bind_*; the SQL text of a
// statement is built from our own table and column names, never from data.
#include "store/StoreError.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace Vorn::Core::RDPClient::XPO::Sqlite {

// What one column holds: NULL, an integer or a text. QString keeps absent (null)
// and empty text apart, which the records rely on.
using Value = std::variant<std::monostate, std::int64_t, QString>;

class Connection {
public:
    // Opens (creating when missing) the file read-write. Throws StoreError.
    Connection(const std::filesystem::path& file, int busyTimeoutMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // what names the step in an error message ("saving", ...).
    void Execute(const std::string& sql, const char* what = nullptr);
    bool IsReadOnly() const;
    std::int64_t LastInsertRowId() const;
    int Changes() const;
    const std::filesystem::path& File() const { return file_; }

    // How long a step waits for another connection's lock.
    void SetBusyTimeout(int busyTimeoutMs);

    // Throws StoreError for a failed call, with what we were doing in front
    // (StoreLockedError when the file is locked, naming the holder where the
    // system tells).
    [[noreturn]] void Fail(const std::string& what, int rc) const;

    sqlite3* Handle() const { return db_; }

private:
    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Connection& connection, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    void Bind(int index, const Value& value);
    // True while a row is available.
    bool Step();
    void Reset();

    int ColumnCount() const;
    Value Column(int index) const;
    std::int64_t ColumnInt(int index) const;
    QString ColumnText(int index) const;
    bool ColumnIsNull(int index) const;

private:
    Connection& connection_;
    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE takes the write lock up front, so a commit either gets the
// whole file or fails before it has changed anything.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    Connection& connection_;
    bool open_ = false;
};

} // namespace Vorn::Core::RDPClient::XPO::Sqlite
