#include "store/DataLayer.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

using namespace Vorn::Core::RDPClient::XPO;
using Vorn::Testing::TempDir;

namespace {

std::string Schema(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string out;
    sqlite3_exec(
        db, "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name",
        [](void* result, int, char** values, char**) {
            *static_cast<std::string*>(result) += std::string(values[0] ? values[0] : "") + ";\n";
            return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

} // namespace

TEST(DataLayer, CreatesFileAndTablesAndBecomesDefault) {
    TempDir dir;
    const auto file = dir.File("sub/store.db");
    CloseDataLayer();
    EXPECT_FALSE(IsDataLayerOpen());
    InitializeDataLayer(file);
    EXPECT_TRUE(IsDataLayerOpen());
    EXPECT_TRUE(std::filesystem::exists(file));
    const std::string schema = Schema(file);
    EXPECT_NE(schema.find("CREATE TABLE \"SystemSettings\""), std::string::npos) << schema;
    EXPECT_NE(schema.find("CREATE TABLE \"CameraScannerSetting\""), std::string::npos) << schema;
    EXPECT_NE(schema.find("CREATE TABLE \"CameraScannerProfile\""), std::string::npos) << schema;
    CloseDataLayer();
    EXPECT_FALSE(IsDataLayerOpen());
}

TEST(DataLayer, RefusesAFileThatIsNotSqliteAndLeavesItAlone) {
    TempDir dir;
    const auto file = dir.File("notes.db");
    { std::ofstream(file) << "these are my notes, not a database\n"; }
    CloseDataLayer();
    try {
        InitializeDataLayer(file);
        FAIL() << "opened a text file";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("not a SQLite database"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(IsDataLayerOpen());
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "these are my notes, not a database");
}
