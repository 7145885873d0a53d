#include "store/Schema.h"

#include <array>

namespace Vorn::Core::RDPClient::XPO {

// Each record defines its ClassInfo next to its field list (the record's .cpp).

int ClassInfo::IndexOf(const std::string& name) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (name == fields[i].name)
            return static_cast<int>(i);
    }
    return -1;
}

std::span<const ClassInfo* const> PersistentClasses() {
    // The array is static because the returned span only points at it.
    static const std::array<const ClassInfo*, 3> classes{&SystemSettingsClass, &CameraScannerSettingClass,
                                                         &CameraScannerProfileClass};
    return classes;
}

// A text field of size 100 becomes NVARCHAR(100) and one of size 0 becomes TEXT. A reference is an
// INTEGER because it holds another record's Oid.
std::string SqlType(const FieldInfo& field) {
    switch (field.kind) {
    case FieldKind::Bool:
        return "BIT";
    case FieldKind::Int32:
    case FieldKind::Reference:
        return "INTEGER";
    case FieldKind::Text:
        // SQLite does not enforce the size; it is written down so the schema says it.
        return field.size > 0 ? "NVARCHAR(" + std::to_string(field.size) + ")" : "TEXT";
    }
    // Reached only by a kind outside the enumerators.
    return "TEXT";
}

} // namespace Vorn::Core::RDPClient::XPO
