#pragma once
// A unit of work: its own copies of the records it has loaded or created, the
// changes made to them, and one commit that writes them all.
//
// - Finds read the committed state of the database. A record this unit of work
//   already holds is returned as its own copy (with any uncommitted edits); a
//   record deleted here is never returned.
// - CommitChanges() writes created records (all fields), changed records (only
//   the fields changed in this unit of work, so another unit of work's committed
//   edits of other fields stay) and deleted records in one transaction. New
//   records get their Oid when that transaction has committed. When the commit
//   fails the file is as it was before, nothing in the unit of work changes and
//   the commit can be tried again.
// - Destroying a unit of work without committing discards its changes.
//
// Records are owned by the unit of work and stay valid as long as it lives.
// A unit of work is used on one thread only (the window thread).
#include "store/CameraScannerProfile.h"
#include "store/CameraScannerSetting.h"
#include "store/Criteria.h"
#include "store/DataLayer.h"
#include "store/SystemSettings.h"

#include <map>
#include <memory>
#include <vector>

namespace Vorn::Core::RDPClient::XPO {

class UnitOfWork {
public:
    // Over the default data layer opened at start-up; throws StoreError when the
    // store is not open.
    UnitOfWork();
    explicit UnitOfWork(std::shared_ptr<DataLayer> layer);
    ~UnitOfWork();
    UnitOfWork(const UnitOfWork&) = delete;
    UnitOfWork& operator=(const UnitOfWork&) = delete;

    DataLayer& Layer() const { return *layer_; }

    // A new record with its creation values, written at the next commit.
    template <class T> T* CreateObject() { return static_cast<T*>(Create(T::StaticClass())); }

    // The first matching record (lowest key), or none.
    template <class T> T* FindObject(const CriteriaOperator& criteria = {}) {
        auto found = Find(T::StaticClass(), criteria, true);
        return found.empty() ? nullptr : static_cast<T*>(found.front());
    }
    // Every matching record, in key order.
    template <class T> std::vector<T*> GetObjects(const CriteriaOperator& criteria = {}) {
        std::vector<T*> result;
        for (XPObject* record : Find(T::StaticClass(), criteria, false))
            result.push_back(static_cast<T*>(record));
        return result;
    }
    // The record with that key, or none.
    template <class T> T* GetObjectByKey(int oid) { return static_cast<T*>(ByKey(T::StaticClass(), oid)); }

    void Delete(XPObject* record);
    void CommitChanges();
    // True when a commit would write something.
    bool HasChanges() const;

private:
    friend class XPObject;
    friend class CameraScannerProfile;
    friend class CameraScannerProfileCollection;

    XPObject* Create(const ClassInfo& info);
    std::vector<XPObject*> Find(const ClassInfo& info, const CriteriaOperator& criteria, bool firstOnly);
    XPObject* ByKey(const ClassInfo& info, int oid);
    // Builds or looks up the record of the current row (Oid first, then the
    // fields in order). With refresh, a record already held takes the row's values.
    XPObject* Materialize(const ClassInfo& info, const Sqlite::Statement& row, bool refresh);
    // Re-reads one held record by key; marks it deleted when its row is gone.
    void Refresh(XPObject* record);
    void MarkGone(XPObject* record);
    std::unique_ptr<XPObject> Instantiate(const ClassInfo& info);
    // The columns of the live rows (Oid first), with condition (SQL with ?
    // marks) when given.
    std::string SelectSql(const ClassInfo& info, const std::string& condition = {}) const;
    void CheckSameSession(const XPObject* record) const;
    bool IsLoading() const { return loading_ > 0; }

    std::shared_ptr<DataLayer> layer_;
    std::vector<std::unique_ptr<XPObject>> records_;
    std::map<std::pair<const ClassInfo*, int>, XPObject*> byKey_;
    int loading_ = 0;
};

// The finds the capture control and the profile editor use.

// The first SystemSettings record, or none (the caller then creates one).
SystemSettings* FindSystemSettings(UnitOfWork& unitOfWork);
// The first device record whose DeviceID equals the device entry's display name.
CameraScannerSetting* FindCameraScannerSetting(UnitOfWork& unitOfWork, const QString& deviceName);
// The device's first profile flagged IsDefault, or none.
CameraScannerProfile* FindDefaultProfile(UnitOfWork& unitOfWork, const CameraScannerSetting* device);
// Every profile of the device flagged IsDefault.
std::vector<CameraScannerProfile*> FindDefaultProfiles(UnitOfWork& unitOfWork,
                                                       const CameraScannerSetting* device);

} // namespace Vorn::Core::RDPClient::XPO
