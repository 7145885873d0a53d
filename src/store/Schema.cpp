/*
 * Describes the stored record classes as constant tables, from which the SQL for creating, reading
 * and writing them is built. A field's position in its array is its identity: the unit of work
 * passes that index to ReadField and LoadField and reads the matching column one place further on,
 * after Oid. Reordering, adding or removing an entry therefore has to go together with the record
 * class that interprets the index.
 */
#include "store/Schema.h"

#include <array>

namespace Vorn::Core::RDPClient::XPO {

namespace {

constexpr std::array systemSettingsFields{
    FieldInfo{"LastUsedDevice", FieldKind::Text, 100},
};

constexpr std::array cameraScannerSettingFields{
    FieldInfo{"Name", FieldKind::Text},
    FieldInfo{"ScannerType", FieldKind::Int32},
    FieldInfo{"DeviceID", FieldKind::Text},
    FieldInfo{"Moniker", FieldKind::Text},
};

// Declaration order of the record.
constexpr std::array cameraScannerProfileFields{
    FieldInfo{"AutoSkew", FieldKind::Bool},
    FieldInfo{"AutoTrim", FieldKind::Bool},
    FieldInfo{"Brightness", FieldKind::Int32},
    FieldInfo{"CameraScannerSetting", FieldKind::Reference, 0, "CameraScannerSetting"},
    FieldInfo{"Contrast", FieldKind::Int32},
    FieldInfo{"CurrentIntent", FieldKind::Int32},
    FieldInfo{"Deflate", FieldKind::Int32},
    FieldInfo{"FrameHeight", FieldKind::Int32},
    FieldInfo{"FrameRate", FieldKind::Int32},
    FieldInfo{"FrameWidth", FieldKind::Int32},
    FieldInfo{"Hpos", FieldKind::Int32},
    FieldInfo{"IsDefault", FieldKind::Bool},
    FieldInfo{"MinimumArea", FieldKind::Int32},
    FieldInfo{"ProfileName", FieldKind::Text},
    FieldInfo{"Tolerance", FieldKind::Int32},
    FieldInfo{"Vpos", FieldKind::Int32},
    FieldInfo{"Zoom", FieldKind::Int32},
};

} // namespace

// The unit of work recognises a class by the address of these objects, so they are used by
// reference and a copy would not be recognised.
const ClassInfo SystemSettingsClass{"SystemSettings", systemSettingsFields};
const ClassInfo CameraScannerSettingClass{"CameraScannerSetting", cameraScannerSettingFields};
const ClassInfo CameraScannerProfileClass{"CameraScannerProfile", cameraScannerProfileFields};

// Compares exactly, including case: in the profile class "Contrast" gives 4 and "contrast" gives
// -1. "Oid" also gives -1, because the key is not among the fields.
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
