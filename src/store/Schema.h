#pragma once
// The persistent shape of the records: one table per record class, named as the
// class, one column per persistent property, named as the property, and the
// integer key Oid. The data layer creates and upgrades the file from this, and
// the unit of work reads and writes records through it.
#include <span>
#include <string>

namespace Vorn::Core::RDPClient::XPO {

enum class FieldKind {
    Bool,      // stored as 0 / 1
    Int32,     // 32-bit signed
    Text,      // NULL is an absent value, '' is empty text
    Reference, // the Oid of another record, NULL for none
};

struct FieldInfo {
    const char* name;
    FieldKind kind;
    int size = 0;                 // declared size in characters for text, 0 for the default
    const char* target = nullptr; // referenced table, for Reference fields
};

struct ClassInfo {
    const char* table;
    std::span<const FieldInfo> fields;

    // Index into fields, or -1.
    int IndexOf(const std::string& name) const;
};

extern const ClassInfo SystemSettingsClass;
extern const ClassInfo CameraScannerSettingClass;
extern const ClassInfo CameraScannerProfileClass;

// Every class with a table, in the order their rows must be written (referenced
// tables first).
std::span<const ClassInfo* const> PersistentClasses();

// Column type as written into CREATE TABLE / ALTER TABLE.
std::string SqlType(const FieldInfo& field);

} // namespace Vorn::Core::RDPClient::XPO
