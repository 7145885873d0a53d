#pragma once
// A real settings database in a fresh temp folder, and helpers to look at the
// file with plain SQLite, behind the store's back.
#include "store/DataLayer.h"
#include "store/UnitOfWork.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace Vorn::Testing {

// Runs one statement on the file with its own connection; returns the first
// column of the first row as text ("NULL" for NULL, "" when there is no row).
inline std::string QueryFile(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        result = std::string("error: ") + sqlite3_errmsg(db);
    } else if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        result = sqlite3_column_type(stmt, 0) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

inline void ExecFile(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

class StoreTest : public ::testing::Test {
protected:
    StoreTest() : file_(dir_.File("Vorn.Core.RDPClientDatabase.db")) {}

    std::shared_ptr<Core::RDPClient::XPO::DataLayer> Layer() {
        if (!layer_)
            layer_ = Core::RDPClient::XPO::DataLayer::Open(file_);
        return layer_;
    }
    std::string Query(const std::string& sql) const { return QueryFile(file_, sql); }

    TempDir dir_;
    std::filesystem::path file_;
    std::shared_ptr<Core::RDPClient::XPO::DataLayer> layer_;
};

} // namespace Vorn::Testing
