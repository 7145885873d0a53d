#include "store/UnitOfWork.h"

#include <algorithm>

namespace Vorn::Core::RDPClient::XPO {

namespace {

// The double quotes make SQLite read the name as an identifier, even if it is also a keyword.
std::string Quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

// Loads do not count as edits; the guard survives a failing read.
class LoadingScope {
public:
    // A counter rather than a flag, so that when one load runs inside another, the end of the
    // inner one does not end the outer one.
    explicit LoadingScope(int& counter) : counter_(counter) { ++counter_; }
    ~LoadingScope() { --counter_; }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    int& counter_;
};

} // namespace

UnitOfWork::UnitOfWork() : UnitOfWork(DefaultDataLayer()) {}

// Sharing ownership of the layer keeps the file open for this session even after the default layer
// has been dropped or replaced.
UnitOfWork::UnitOfWork(std::shared_ptr<DataLayer> layer) : layer_(std::move(layer)) {
    if (!layer_)
        throw StoreError("The settings database is not open.");
}

UnitOfWork::~UnitOfWork() = default;

// Classes are told apart by address, and whatever matches neither test becomes a profile. A new
// record class needs its own branch here.
std::unique_ptr<XPObject> UnitOfWork::Instantiate(const ClassInfo& info) {
    if (&info == &SystemSettingsClass)
        return std::make_unique<SystemSettings>(*this);
    if (&info == &CameraScannerSettingClass)
        return std::make_unique<CameraScannerSetting>(*this);
    return std::make_unique<CameraScannerProfile>(*this);
}

// The record has no key yet, so it is not entered in byKey_; CommitChanges does that after the
// insert. AfterConstruction runs only on this path, not for records loaded from a row.
XPObject* UnitOfWork::Create(const ClassInfo& info) {
    records_.push_back(Instantiate(info));
    XPObject* record = records_.back().get();
    record->AfterConstruction();
    return record;
}

void UnitOfWork::CheckSameSession(const XPObject* record) const {
    if (record != nullptr && record->Session() != this)
        throw StoreError("A record of one unit of work cannot be linked to a record of another.");
}

// Only marks the record; its row goes at the next CommitChanges. A null or already deleted record
// is ignored.
void UnitOfWork::Delete(XPObject* record) {
    if (record == nullptr || record->deleted_)
        return;
    CheckSameSession(record);
    record->deleted_ = true;
    if (&record->Class() == &CameraScannerProfileClass) {
        auto* profile = static_cast<CameraScannerProfile*>(record);
        // The device's list of profiles drops the profile at once, without waiting for the commit.
        if (profile->CameraScannerSetting() != nullptr)
            profile->CameraScannerSetting()->CameraScannerProfiles().Removed(profile);
    }
}

// For a record whose row has disappeared from the database. Setting both flags and clearing the
// edits leaves a commit nothing to write for it. The object stays in records_, so pointers held by
// callers remain valid.
void UnitOfWork::MarkGone(XPObject* record) {
    record->deleted_ = true;
    record->purged_ = true;
    record->changed_.clear();
    byKey_.erase({&record->Class(), record->oid_});
    if (&record->Class() == &CameraScannerProfileClass) {
        auto* profile = static_cast<CameraScannerProfile*>(record);
        if (profile->CameraScannerSetting() != nullptr)
            profile->CameraScannerSetting()->CameraScannerProfiles().Removed(profile);
    }
}

std::string UnitOfWork::SelectSql(const ClassInfo& info, const std::string& condition) const {
    std::string sql = "SELECT \"Oid\"";
    for (const FieldInfo& field : info.fields)
        sql += ", " + Quoted(field.name);
    sql += " FROM " + Quoted(info.table);
    // A row an older program marked deleted (GCRecord set) is not a record.
    std::string where = layer_->MarksDeletedRows(info) ? "\"GCRecord\" IS NULL" : "";
    if (!condition.empty())
        where += (where.empty() ? "" : " AND ") + condition;
    return where.empty() ? sql : sql + " WHERE " + where;
}

// Turns the current row into a record. One already held is returned as it stands, unsaved edits
// included, unless refresh is set; then the row's values replace them.
XPObject* UnitOfWork::Materialize(const ClassInfo& info, const Sqlite::Statement& row, bool refresh) {
    const int oid = static_cast<int>(row.ColumnInt(0));
    const auto held = byKey_.find({&info, oid});
    if (held != byKey_.end()) {
        XPObject* record = held->second;
        // A record waiting to be deleted is not reloaded, so its deletion still stands.
        if (refresh && !record->deleted_) {
            LoadingScope loading(loading_);
            for (std::size_t i = 0; i < info.fields.size(); ++i)
                record->LoadField(static_cast<int>(i), row.Column(static_cast<int>(i) + 1));
            record->changed_.clear();
        }
        return record;
    }
    std::unique_ptr<XPObject> created = Instantiate(info);
    XPObject* record = created.get();
    record->oid_ = oid;
    record->isNew_ = false;
    {
        // Registered only once fully read: a failed read (of the referenced
        // device, say) must not leave a half-loaded copy behind.
        LoadingScope loading(loading_);
        // A profile may already have joined its device's list when a later field fails. It must be
        // taken out before the unfinished object is destroyed, or the list would keep a dangling
        // pointer.
        try {
            for (std::size_t i = 0; i < info.fields.size(); ++i)
                record->LoadField(static_cast<int>(i), row.Column(static_cast<int>(i) + 1));
        } catch (...) {
            if (&info == &CameraScannerProfileClass) {
                auto* profile = static_cast<CameraScannerProfile*>(record);
                if (profile->CameraScannerSetting() != nullptr)
                    profile->CameraScannerSetting()->CameraScannerProfiles().Removed(profile);
            }
            throw;
        }
    }
    record->changed_.clear();
    // Ownership moves into records_ here, which leaves created empty; the raw pointer is used from
    // then on.
    records_.push_back(std::move(created));
    byKey_[{&info, oid}] = record;
    return record;
}

std::vector<XPObject*> UnitOfWork::Find(const ClassInfo& info, const CriteriaOperator& criteria,
                                        bool firstOnly) {
    std::vector<Sqlite::Value> values;
    std::string where;
    for (const CriteriaOperator::Condition& condition : criteria.Conditions()) {
        if (condition.property != "Oid" && info.IndexOf(condition.property) < 0)
            throw StoreError("The record " + std::string(info.table) + " has no property " +
                             condition.property + ".");
        where += where.empty() ? "" : " AND ";
        const std::string column = Quoted(condition.property.c_str());
        if (condition.isReference) {
            if (condition.reference == nullptr) {
                where += column + " IS NULL";
                continue;
            }
            CheckSameSession(condition.reference);
            // Nothing in the database can point at a record that was never written.
            if (condition.reference->IsNewObject())
                return {};
            where += column + " = ?";
            values.emplace_back(std::int64_t{condition.reference->Oid()});
            continue;
        }
        const QVariant& value = condition.value;
        if (value.typeId() == QMetaType::QString) {
            if (value.toString().isNull()) {
                where += column + " IS NULL";
                continue;
            }
            values.emplace_back(value.toString());
        } else if (value.typeId() == QMetaType::Bool) {
            values.emplace_back(std::int64_t{value.toBool() ? 1 : 0});
        } else {
            values.emplace_back(std::int64_t{value.toLongLong()});
        }
        where += column + " = ?";
    }
    const std::string sql = SelectSql(info, where) + " ORDER BY \"Oid\"";

    Sqlite::Statement query(layer_->Connection(), sql);
    for (std::size_t i = 0; i < values.size(); ++i)
        query.Bind(static_cast<int>(i) + 1, values[i]);
    std::vector<XPObject*> result;
    while (query.Step()) {
        XPObject* record = Materialize(info, query, false);
        if (record->deleted_)
            continue;
        result.push_back(record);
        if (firstOnly)
            break;
    }
    return result;
}

XPObject* UnitOfWork::ByKey(const ClassInfo& info, int oid) {
    const auto held = byKey_.find({&info, oid});
    if (held != byKey_.end())
        return held->second->deleted_ ? nullptr : held->second;
    Sqlite::Statement query(layer_->Connection(), SelectSql(info, "\"Oid\" = ?"));
    query.Bind(1, std::int64_t{oid});
    if (!query.Step())
        return nullptr;
    return Materialize(info, query, false);
}

void UnitOfWork::Refresh(XPObject* record) {
    if (record->isNew_ || record->purged_)
        return;
    Sqlite::Statement query(layer_->Connection(), SelectSql(record->Class(), "\"Oid\" = ?"));
    query.Bind(1, std::int64_t{record->oid_});
    if (query.Step())
        Materialize(record->Class(), query, true);
    else
        MarkGone(record);
}

// A record created and deleted again before a commit is no change, because it never reached the
// database.
bool UnitOfWork::HasChanges() const {
    return std::any_of(records_.begin(), records_.end(), [](const std::unique_ptr<XPObject>& record) {
        if (record->purged_)
            return false;
        if (record->isNew_)
            return !record->deleted_;
        return record->deleted_ || !record->changed_.empty();
    });
}

void UnitOfWork::CommitChanges() {
    if (!HasChanges())
        return;
    Sqlite::Connection& db = layer_->Connection();
    // Keys of inserted rows are kept here until the transaction has committed:
    // a failed commit must leave every record as it was.
    std::map<const XPObject*, int> newKeys;
    auto referenceValue = [&](const XPObject* target) -> Sqlite::Value {
        if (target == nullptr || target->deleted_)
            return std::monostate{};
        if (!target->isNew_)
            return std::int64_t{target->oid_};
        const auto it = newKeys.find(target);
        return it == newKeys.end() ? Sqlite::Value{} : Sqlite::Value{std::int64_t{it->second}};
    };
    auto fieldValue = [&](const XPObject* record, int index) -> Sqlite::Value {
        if (record->Class().fields[static_cast<std::size_t>(index)].kind == FieldKind::Reference)
            return referenceValue(record->ReadReference(index));
        return record->ReadField(index);
    };

    Sqlite::Transaction transaction(db);
    // Referenced classes come first in PersistentClasses(), so a new device is
    // inserted before the new profiles that point at it.
    for (const ClassInfo* info : PersistentClasses()) {
        for (const auto& holder : records_) {
            const XPObject* record = holder.get();
            if (&record->Class() != info || record->purged_ || record->deleted_)
                continue;
            if (record->isNew_) {
                std::string columns;
                std::string marks;
                for (const FieldInfo& field : info->fields) {
                    columns += (columns.empty() ? "" : ", ") + Quoted(field.name);
                    marks += marks.empty() ? "?" : ", ?";
                }
                Sqlite::Statement insert(db, "INSERT INTO " + Quoted(info->table) + " (" + columns +
                                                 ") VALUES (" + marks + ")");
                for (std::size_t i = 0; i < info->fields.size(); ++i)
                    insert.Bind(static_cast<int>(i) + 1, fieldValue(record, static_cast<int>(i)));
                insert.Step();
                newKeys[record] = static_cast<int>(db.LastInsertRowId());
            } else if (!record->changed_.empty()) {
                // Only what changed here: the other unit of work's committed edits
                // of the remaining fields must survive this write.
                std::string assignments;
                for (int index : record->changed_)
                    assignments += (assignments.empty() ? "" : ", ") +
                                   Quoted(info->fields[static_cast<std::size_t>(index)].name) + " = ?";
                Sqlite::Statement update(
                    db, "UPDATE " + Quoted(info->table) + " SET " + assignments + " WHERE \"Oid\" = ?" +
                            (layer_->MarksDeletedRows(*info) ? " AND \"GCRecord\" IS NULL" : ""));
                int position = 1;
                for (int index : record->changed_)
                    update.Bind(position++, fieldValue(record, index));
                update.Bind(position, std::int64_t{record->oid_});
                update.Step();
                if (db.Changes() == 0)
                    throw StoreError("Cannot save the changes: the " + std::string(info->table) + " record " +
                                     std::to_string(record->oid_) + " was deleted meanwhile.");
            }
        }
    }
    for (auto info = PersistentClasses().rbegin(); info != PersistentClasses().rend(); ++info) {
        for (const auto& holder : records_) {
            const XPObject* record = holder.get();
            if (&record->Class() != *info || !record->deleted_ || record->isNew_ || record->purged_)
                continue;
            // Removed outright, as in a file of our own; an older program reading
            // the file then finds no row either, so it is deleted to both.
            Sqlite::Statement remove(db, "DELETE FROM " + Quoted((*info)->table) + " WHERE \"Oid\" = ?");
            remove.Bind(1, std::int64_t{record->oid_});
            remove.Step();
        }
    }
    transaction.Commit();

    for (const auto& holder : records_) {
        XPObject* record = holder.get();
        if (record->purged_)
            continue;
        if (record->deleted_) {
            record->purged_ = true;
            if (!record->isNew_)
                byKey_.erase({&record->Class(), record->oid_});
            continue;
        }
        if (record->isNew_) {
            record->oid_ = newKeys.at(record);
            record->isNew_ = false;
            byKey_[{&record->Class(), record->oid_}] = record;
        }
        record->changed_.clear();
    }
}

SystemSettings* FindSystemSettings(UnitOfWork& unitOfWork) {
    return unitOfWork.FindObject<SystemSettings>();
}

// Despite its name, deviceName is compared with the DeviceID property, not with Name.
CameraScannerSetting* FindCameraScannerSetting(UnitOfWork& unitOfWork, const QString& deviceName) {
    return unitOfWork.FindObject<CameraScannerSetting>(CameraScannerSetting::Fields().DeviceID == deviceName);
}

CameraScannerProfile* FindDefaultProfile(UnitOfWork& unitOfWork, const CameraScannerSetting* device) {
    const auto& fields = CameraScannerProfile::Fields();
    return unitOfWork.FindObject<CameraScannerProfile>(fields.IsDefault == true &&
                                                       fields.CameraScannerSetting == device);
}

// Returns all the matches where FindDefaultProfile returns one, for callers that must deal with
// several profiles marked as default on one device.
std::vector<CameraScannerProfile*> FindDefaultProfiles(UnitOfWork& unitOfWork,
                                                       const CameraScannerSetting* device) {
    const auto& fields = CameraScannerProfile::Fields();
    return unitOfWork.GetObjects<CameraScannerProfile>(fields.IsDefault == true &&
                                                       fields.CameraScannerSetting == device);
}

} // namespace Vorn::Core::RDPClient::XPO
