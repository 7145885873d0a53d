#pragma once
// The settings store's connection to its SQLite file.
//
// Start-up opens the store once with InitializeDataLayer(); that data layer is the
// process-wide default that every unit of work uses unless it is given another.
// Opening creates the file, the tables and any missing columns and keeps every
// existing row. A file we cannot use (not SQLite, read-only, locked, a table we
// cannot read or write) is refused with a StoreError at once, so the failure is
// reported at start-up rather than as a silently empty store later.
#include "store/StoreError.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace Vorn::Core::RDPClient::XPO {

namespace Sqlite {
class Connection;
}

class DataLayer {
public:
    struct Options {
        // How long a read or a commit waits for another program's lock before it
        // gives up with "locked".
        int busyTimeoutMs = 2000;
        // How long opening waits for a lock, when it is to wait less than the
        // steps after it (a retry of a locked file); negative: busyTimeoutMs.
        int openBusyTimeoutMs = -1;
    };

    // Throws StoreError.
    static std::shared_ptr<DataLayer> Open(const std::filesystem::path& file, Options options);
    static std::shared_ptr<DataLayer> Open(const std::filesystem::path& file) {
        return Open(file, Options{});
    }
    // A store that lives only as long as the process (File() is ":memory:").
    static std::shared_ptr<DataLayer> OpenInMemory();

    ~DataLayer();
    DataLayer(const DataLayer&) = delete;
    DataLayer& operator=(const DataLayer&) = delete;

    const std::filesystem::path& File() const { return file_; }
    Sqlite::Connection& Connection() { return *connection_; }
    // True when the record's table has a GCRecord column, as files of the
    // earlier object store do: a row with it set was deleted there and is no
    // record to us.
    bool MarksDeletedRows(const struct ClassInfo& info) const;

private:
    DataLayer(const std::filesystem::path& file, Options options);
    void UpdateSchema();

    std::filesystem::path file_;
    std::unique_ptr<Sqlite::Connection> connection_;
    std::set<std::string> markingTables_;
};

// Opens the store at file and makes it the default data layer (replacing an
// earlier one). Throws StoreError on failure and leaves the default as it was.
void InitializeDataLayer(const std::filesystem::path& file);
bool IsDataLayerOpen();

// Start-up's way in: opens the store at file as the default data layer and
// never leaves the process without one. A file that cannot be used gives an
// in-memory store instead, so that capture still works with the built-in
// defaults; the text returned says what went wrong and what it means (empty
// when the file opened). A locked file is tried again by RetryLockedDataLayer()
// and takes over from the in-memory store once it opens.
std::string StartDataLayer(const std::filesystem::path& file);
// Tries the locked file of StartDataLayer() again, waiting briefly for its
// lock; true when it is now the default data layer. Called where no unit of
// work over the stand-in is in use (as the first capture window opens), so
// that no window mixes records of the two.
bool RetryLockedDataLayer();
// The default data layer is the in-memory stand-in of StartDataLayer().
bool IsDataLayerInMemory();

// The default data layer; throws StoreError when the store has not been opened.
std::shared_ptr<DataLayer> DefaultDataLayer();

// Drops the default data layer (the file closes once no unit of work holds it).
void CloseDataLayer();

} // namespace Vorn::Core::RDPClient::XPO
