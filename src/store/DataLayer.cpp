#include "store/DataLayer.h"

#include "store/Schema.h"
#include "store/Sqlite.h"

#include <mutex>
#include <set>
#include <system_error>

namespace Vorn::Core::RDPClient::XPO {

namespace {

std::mutex defaultMutex;
std::shared_ptr<DataLayer> defaultLayer;
// Set while the default is the in-memory stand-in for a locked file.
std::filesystem::path lockedFile;
bool inMemory = false;

// A retry runs on the window thread as a capture window opens: it waits only
// briefly for the lock.
constexpr int kRetryBusyTimeoutMs = 100;

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

struct ColumnInfo {
    std::string name;
    bool notNull = false;
    bool hasDefault = false;
    bool primaryKey = false;
};

std::vector<ColumnInfo> ReadColumns(Sqlite::Connection& db, const char* table) {
    // table_info takes no bound parameter for the table; the name is our own constant.
    Sqlite::Statement query(db, "PRAGMA table_info(" + Quoted(table) + ")");
    std::vector<ColumnInfo> columns;
    while (query.Step()) {
        ColumnInfo column;
        column.name = query.ColumnText(1).toStdString();
        column.notNull = query.ColumnInt(3) != 0;
        column.hasDefault = !query.ColumnIsNull(4);
        column.primaryKey = query.ColumnInt(5) != 0;
        columns.push_back(std::move(column));
    }
    return columns;
}

} // namespace

DataLayer::DataLayer(const std::filesystem::path& file, Options options) : file_(file) {
    const std::string where = "the settings database \"" + file.string() + "\"";
    if (file.empty())
        throw StoreError("Cannot open the settings database: no file name was given.");
    std::error_code error;
    if (std::filesystem::is_directory(file, error))
        throw StoreError("Cannot open " + where + ": it is a folder.");
    if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), error)) {
        std::filesystem::create_directories(file.parent_path(), error);
        if (error)
            throw StoreError("Cannot create the folder of " + where + ": " + error.message() + ".");
    }

    connection_ = std::make_unique<Sqlite::Connection>(
        file, options.openBusyTimeoutMs >= 0 ? options.openBusyTimeoutMs : options.busyTimeoutMs);
    // SQLite quietly falls back to read-only when it may not write the file;
    // every commit would then fail, so say so now.
    if (connection_->IsReadOnly())
        throw StoreError("Cannot open " + where + ": the file is read-only.");
    UpdateSchema();
    connection_->SetBusyTimeout(options.busyTimeoutMs);
}

DataLayer::~DataLayer() = default;

std::shared_ptr<DataLayer> DataLayer::OpenInMemory() {
    return Open(":memory:", Options{});
}

std::shared_ptr<DataLayer> DataLayer::Open(const std::filesystem::path& file, Options options) {
    // Not make_shared: the constructor is private.
    return std::shared_ptr<DataLayer>(new DataLayer(file, options));
}

void DataLayer::UpdateSchema() {
    Sqlite::Connection& db = *connection_;
    // Reading the catalogue is what tells a foreign file apart; SQLite only looks
    // at the header when it first needs a page.
    {
        Sqlite::Statement probe(db, "SELECT count(*) FROM sqlite_master");
        probe.Step();
    }

    // One transaction for the whole upgrade: it takes the write lock (so a file
    // locked by another program is refused here) and a failure part-way leaves
    // the file as it was.
    Sqlite::Transaction transaction(db);
    for (const ClassInfo* info : PersistentClasses()) {
        const std::vector<ColumnInfo> columns = ReadColumns(db, info->table);
        if (columns.empty()) {
            std::string sql =
                "CREATE TABLE " + Quoted(info->table) + " (\"Oid\" INTEGER PRIMARY KEY AUTOINCREMENT";
            for (const FieldInfo& field : info->fields)
                sql += ", " + Quoted(field.name) + " " + SqlType(field);
            sql += ")";
            db.Execute(sql);
        } else {
            std::set<std::string> present;
            bool keyFound = false;
            for (const ColumnInfo& column : columns) {
                present.insert(column.name);
                if (column.name == "GCRecord")
                    markingTables_.insert(info->table);
                if (column.name == "Oid") {
                    keyFound = column.primaryKey;
                    continue;
                }
                // Columns of our own bookkeeping or of another version are left
                // alone, unless they would make every insert fail.
                if (info->IndexOf(column.name) < 0 && column.notNull && !column.hasDefault &&
                    !column.primaryKey)
                    throw StoreError("Cannot use the settings database \"" + file_.string() + "\": table " +
                                     info->table + " has a column " + column.name +
                                     " that requires a value the store does not know.");
            }
            if (!keyFound)
                throw StoreError("Cannot use the settings database \"" + file_.string() + "\": table " +
                                 info->table + " has no integer key column Oid.");
            for (const FieldInfo& field : info->fields) {
                if (!present.contains(field.name))
                    db.Execute("ALTER TABLE " + Quoted(info->table) + " ADD COLUMN " + Quoted(field.name) +
                               " " + SqlType(field));
            }
        }
        for (const FieldInfo& field : info->fields) {
            if (field.kind == FieldKind::Reference)
                db.Execute(std::string("CREATE INDEX IF NOT EXISTS ") +
                           Quoted(std::string("i") + field.name + "_" + info->table) + " ON " +
                           Quoted(info->table) + " (" + Quoted(field.name) + ")");
        }
    }
    transaction.Commit();
}

bool DataLayer::MarksDeletedRows(const ClassInfo& info) const {
    return markingTables_.contains(info.table);
}

void InitializeDataLayer(const std::filesystem::path& file) {
    std::shared_ptr<DataLayer> layer = DataLayer::Open(file);
    std::shared_ptr<DataLayer> old;
    std::lock_guard lock(defaultMutex);
    old = std::exchange(defaultLayer, std::move(layer));
    lockedFile.clear();
    inMemory = false;
}

std::string StartDataLayer(const std::filesystem::path& file) {
    std::string problem;
    bool locked = false;
    try {
        InitializeDataLayer(file);
        return {};
    } catch (const StoreLockedError& failure) {
        problem = failure.what();
        locked = true;
    } catch (const std::exception& failure) {
        problem = failure.what();
    }
    std::shared_ptr<DataLayer> stand_in = DataLayer::OpenInMemory();
    std::shared_ptr<DataLayer> old;
    std::lock_guard lock(defaultMutex);
    old = std::exchange(defaultLayer, std::move(stand_in));
    inMemory = true;
    lockedFile = locked ? file : std::filesystem::path();
    return problem + (locked ? " Capture profiles are kept in memory, and not saved, until the file is free; "
                               "it is tried again when a capture window opens."
                             : " Capture profiles will not be kept in this session.");
}

bool IsDataLayerInMemory() {
    std::lock_guard lock(defaultMutex);
    return defaultLayer != nullptr && inMemory;
}

bool IsDataLayerOpen() {
    std::lock_guard lock(defaultMutex);
    return defaultLayer != nullptr;
}

std::shared_ptr<DataLayer> DefaultDataLayer() {
    std::lock_guard lock(defaultMutex);
    if (!defaultLayer)
        throw StoreError("The settings database is not open.");
    return defaultLayer;
}

bool RetryLockedDataLayer() {
    std::shared_ptr<DataLayer> replaced;
    std::lock_guard lock(defaultMutex);
    if (lockedFile.empty())
        return false;
    try {
        auto layer = DataLayer::Open(lockedFile, {.openBusyTimeoutMs = kRetryBusyTimeoutMs});
        replaced = std::exchange(defaultLayer, std::move(layer));
        lockedFile.clear();
        inMemory = false;
        return true;
    } catch (const StoreLockedError&) {
        // Still held: the stand-in stays.
    } catch (const StoreError&) {
        // No longer locked but unusable for another reason: the stand-in stays
        // for the rest of the session.
        lockedFile.clear();
    }
    return false;
}

void CloseDataLayer() {
    std::shared_ptr<DataLayer> old;
    std::lock_guard lock(defaultMutex);
    old.swap(defaultLayer);
    lockedFile.clear();
    inMemory = false;
}

} // namespace Vorn::Core::RDPClient::XPO
