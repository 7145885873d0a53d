#pragma once
// Base of the persistent records. A record belongs to exactly one unit of work,
// which owns it; it knows its key (Oid, -1 until the record is first written),
// whether it is deleted, and which of its fields changed since it was loaded or
// last committed. Every setter goes through SetPropertyValue(), which raises
// Changed(name, old, new) and marks the field for the next commit.
#include "store/FieldTable.h"
#include "store/Schema.h"
#include "store/Sqlite.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <set>

namespace Vorn::Core::RDPClient::XPO {

class UnitOfWork;

class XPObject : public QObject {
    Q_OBJECT
public:
    ~XPObject() override;

    int Oid() const { return oid_; }
    UnitOfWork* Session() const { return session_; }
    const struct ClassInfo& Class() const { return info_; }

    // Marks the record deleted; it leaves the database at the next commit.
    void Delete();
    bool IsDeleted() const { return deleted_; }
    // Not yet written: created in this unit of work and not committed.
    bool IsNewObject() const { return isNew_; }
    // Fields changed in this unit of work since the last load or commit.
    const std::set<int>& ChangedFields() const { return changed_; }

    // A field by its index in Class().fields, as an editor binds it: the value
    // as the change notification carries it, and setting through the field's
    // own setter (false for references and unknown indexes).
    virtual QVariant Value(int index) const = 0;
    virtual bool SetValue(int index, const QVariant& value) = 0;

signals:
    void Changed(const QString& propertyName, const QVariant& oldValue, const QVariant& newValue);

protected:
    XPObject(UnitOfWork& session, const struct ClassInfo& info);

    // The creation hook: runs when a record is created in a unit of work, never
    // when a stored one is loaded.
    virtual void AfterConstruction() {}

    // Column access for the unit of work, by index into ClassInfo().fields.
    virtual Sqlite::Value ReadField(int index) const = 0;
    virtual void LoadField(int index, const Sqlite::Value& value) = 0;
    // The record a Reference field points at; its key may not be known yet.
    virtual XPObject* ReadReference(int index) const;
    // Loads a Reference field from its stored key (NULL for none).
    virtual void LoadReference(int index, const Sqlite::Value& value);

    // When a setter counts a new value as no change; a record may hide this
    // with its own rule.
    template <class T> static bool SameValue(const T& a, const T& b) { return a == b; }

    // Stores value into field unless equal(field, value); raises the notification.
    template <class T, class Equal>
    bool SetPropertyValue(const char* name, T& field, const T& value, Equal equal) {
        if (equal(field, value))
            return false;
        const QVariant oldValue = FieldTable::ToVariant(field);
        field = value;
        OnChanged(name, oldValue, FieldTable::ToVariant(field));
        return true;
    }
    template <class T> bool SetPropertyValue(const char* name, T& field, const T& value) {
        return SetPropertyValue(name, field, value, [](const T& a, const T& b) { return a == b; });
    }

    // Raises Changed and, unless the unit of work is loading, marks the field.
    void OnChanged(const char* name, const QVariant& oldValue, const QVariant& newValue);

    static int ToInt(const Sqlite::Value& value);
    static QString ToText(const Sqlite::Value& value);

private:
    friend class UnitOfWork;
    friend class CameraScannerProfileCollection;

    UnitOfWork* session_;
    const struct ClassInfo& info_;
    int oid_ = -1;
    bool isNew_ = true;
    bool deleted_ = false;
    bool purged_ = false; // deleted and gone from the database
    std::set<int> changed_;
};

} // namespace Vorn::Core::RDPClient::XPO
