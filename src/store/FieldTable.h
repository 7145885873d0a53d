#pragma once
// A record's stored fields come from one list, written once in the record's
// header as
//
//   #define MY_RECORD_FIELDS(FIELD)
//       FIELD(Name, C++ type, FieldKind, default [, text size [, referenced table]])
//
// and VORN_RECORD_FIELDS(Record, MY_RECORD_FIELDS) inside the class turns it
// into: the members with their defaults, the getters and setters (not for
// references, whose setter keeps the association in step and is written by
// hand), the operands for finds (Fields()), an index per field (Field::Name),
// the column table the schema is made from, and the reading and loading of the
// columns. VORN_RECORD_CHECKS(Record, MY_RECORD_FIELDS) after the class checks
// the list when it is compiled: C++ type and column kind agree, names are
// unique, references name their table.
//
// The default is the value of a record created here. A NULL column (a column
// added to rows of an older file) loads as zero, false or absent text, as the
// stored files have always been read.
#include "store/Criteria.h"
#include "store/Schema.h"
#include "store/Sqlite.h"

#include <QString>
#include <QVariant>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <type_traits>

namespace Vorn::Core::RDPClient::XPO {

namespace FieldTable {

// How a setter takes and a getter gives a value of type T.
template <class T> using In = std::conditional_t<std::is_scalar_v<T>, T, const T&>;

template <class T> constexpr bool Fits(FieldKind kind) {
    if constexpr (std::is_same_v<T, bool>)
        return kind == FieldKind::Bool;
    else if constexpr (std::is_same_v<T, int> || std::is_enum_v<T>)
        return kind == FieldKind::Int32 && (!std::is_enum_v<T> || sizeof(T) <= sizeof(int));
    else if constexpr (std::is_same_v<T, QString>)
        return kind == FieldKind::Text;
    else if constexpr (std::is_pointer_v<T>)
        return kind == FieldKind::Reference;
    else
        return false;
}

template <std::size_t N> constexpr bool Valid(const std::array<FieldInfo, N>& fields) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view name = fields[i].name;
        if (name.empty() || name == "Oid")
            return false;
        if ((fields[i].kind == FieldKind::Reference) != (fields[i].target != nullptr))
            return false;
        if (fields[i].size != 0 && fields[i].kind != FieldKind::Text)
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (name == std::string_view(fields[j].name))
                return false;
    }
    return true;
}

// References are read and written by the record itself (ReadReference,
// LoadReference and its own setter); the conversions below give nothing for them.

// Values as the notification carries them: enumerations as their number.
template <class T> QVariant ToVariant(const T& value) {
    if constexpr (std::is_pointer_v<T>)
        return QVariant();
    else if constexpr (std::is_enum_v<T>)
        return QVariant(static_cast<int>(value));
    else
        return QVariant::fromValue(value);
}

// A stored value into the field's type; NULL gives zero, false or absent text.
template <class T> T FromColumn(const Sqlite::Value& value) {
    if (std::holds_alternative<std::monostate>(value))
        return T{};
    if constexpr (std::is_pointer_v<T>) {
        return nullptr;
    } else if constexpr (std::is_same_v<T, QString>) {
        if (const auto* text = std::get_if<QString>(&value))
            return *text;
        return QString::number(std::get<std::int64_t>(value));
    } else {
        std::int64_t number = 0;
        if (const auto* stored = std::get_if<std::int64_t>(&value))
            number = *stored;
        else if (const auto* text = std::get_if<QString>(&value))
            number = text->toLongLong();
        // A value outside 32 bits can only come from another program; keep it in range.
        number = std::clamp<std::int64_t>(number, std::numeric_limits<int>::min(),
                                          std::numeric_limits<int>::max());
        if constexpr (std::is_same_v<T, bool>)
            return number != 0;
        else
            return static_cast<T>(number);
    }
}

template <class T> Sqlite::Value ToColumn(const T& value) {
    if constexpr (std::is_pointer_v<T>)
        return std::monostate{}; // the unit of work writes the key through ReadReference()
    else if constexpr (std::is_same_v<T, QString>)
        return value;
    else
        return std::int64_t{static_cast<std::int64_t>(value)};
}

// An editor's value into the field's type.
template <class T> T FromVariant(const QVariant& value) {
    if constexpr (std::is_pointer_v<T>)
        return nullptr;
    else if constexpr (std::is_same_v<T, QString>)
        return value.toString();
    else if constexpr (std::is_same_v<T, bool>)
        return value.toBool();
    else
        return static_cast<T>(value.toInt());
}

} // namespace FieldTable

#define VORN_FIELD_MEMBER(Name, Type, Kind, Default, ...) Type Name##_ = Default;
#define VORN_FIELD_OPERAND(Name, ...) OperandProperty Name{#Name};
#define VORN_FIELD_INDEX(Name, ...) Name,
#define VORN_FIELD_INFO(Name, Type, Kind, Default, ...)                                                      \
    ::Vorn::Core::RDPClient::XPO::FieldInfo{                                                                 \
        #Name, ::Vorn::Core::RDPClient::XPO::FieldKind::Kind __VA_OPT__(, ) __VA_ARGS__},
// Plain values get a getter and a setter; a reference has its own.
#define VORN_FIELD_ACCESSORS_VALUE(Name, Type)                                                                \
    ::Vorn::Core::RDPClient::XPO::FieldTable::In<Type> Name() const {                                        \
        return Name##_;                                                                                      \
    }                                                                                                        \
    void Set##Name(::Vorn::Core::RDPClient::XPO::FieldTable::In<Type> value) {                               \
        SetFieldValue(#Name, Name##_, value);                                                                \
    }
#define VORN_FIELD_ACCESSORS_Bool VORN_FIELD_ACCESSORS_VALUE
#define VORN_FIELD_ACCESSORS_Int32 VORN_FIELD_ACCESSORS_VALUE
#define VORN_FIELD_ACCESSORS_Text VORN_FIELD_ACCESSORS_VALUE
#define VORN_FIELD_ACCESSORS_Reference(Name, Type)
#define VORN_FIELD_ACCESSORS(Name, Type, Kind, ...) VORN_FIELD_ACCESSORS_##Kind(Name, Type)
#define VORN_FIELD_READ(Name, ...)                                                                           \
    case Field::Name:                                                                                        \
        return ::Vorn::Core::RDPClient::XPO::FieldTable::ToColumn(Name##_);
#define VORN_FIELD_LOAD(Name, Type, Kind, Default, ...)                                                      \
    case Field::Name:                                                                                        \
        if (std::is_pointer_v<Type>)                                                                         \
            LoadReference(index, value);                                                                     \
        else                                                                                                 \
            Set##Name(::Vorn::Core::RDPClient::XPO::FieldTable::FromColumn<Type>(value));                    \
        return;
#define VORN_FIELD_GET(Name, ...)                                                                            \
    case Field::Name:                                                                                        \
        return ::Vorn::Core::RDPClient::XPO::FieldTable::ToVariant(Name##_);
#define VORN_FIELD_SET(Name, Type, ...)                                                                      \
    case Field::Name:                                                                                        \
        if (std::is_pointer_v<Type>)                                                                         \
            return false;                                                                                    \
        Set##Name(::Vorn::Core::RDPClient::XPO::FieldTable::FromVariant<Type>(value));                       \
        return true;
#define VORN_FIELD_CHECK(Name, Type, Kind, Default, ...)                                                     \
    static_assert(                                                                                           \
        ::Vorn::Core::RDPClient::XPO::FieldTable::Fits<Type>(::Vorn::Core::RDPClient::XPO::FieldKind::Kind), \
        #Name ": the C++ type does not match the column kind");

// Inside the record's class; leaves the access at private.
#define VORN_RECORD_FIELDS(Record, LIST)                                                                     \
public:                                                                                                      \
    enum class Field : int { LIST(VORN_FIELD_INDEX) Count };                                                 \
    /* The columns, in the list's order; the schema is made from these. */                                   \
    static constexpr std::array<::Vorn::Core::RDPClient::XPO::FieldInfo,                                     \
                                static_cast<std::size_t>(Field::Count)>                                      \
        FieldColumns{LIST(VORN_FIELD_INFO)};                                                                 \
    struct FieldsClass {                                                                                     \
        OperandProperty Oid{"Oid"};                                                                          \
        LIST(VORN_FIELD_OPERAND)                                                                             \
    };                                                                                                       \
    static const FieldsClass& Fields() {                                                                     \
        static const FieldsClass fields;                                                                     \
        return fields;                                                                                       \
    }                                                                                                        \
    LIST(VORN_FIELD_ACCESSORS)                                                                               \
    /* By index, as an editor binds a field; references are not set this way. */                             \
    QVariant Value(int index) const override {                                                               \
        switch (static_cast<Field>(index)) { LIST(VORN_FIELD_GET) case Field::Count : break; }               \
        return {};                                                                                           \
    }                                                                                                        \
    bool SetValue(int index, const QVariant& value) override {                                               \
        switch (static_cast<Field>(index)) { LIST(VORN_FIELD_SET) case Field::Count : break; }               \
        return false;                                                                                        \
    }                                                                                                        \
                                                                                                             \
protected:                                                                                                   \
    ::Vorn::Core::RDPClient::XPO::Sqlite::Value ReadField(int index) const override {                        \
        switch (static_cast<Field>(index)) { LIST(VORN_FIELD_READ) case Field::Count : break; }              \
        return std::monostate{};                                                                             \
    }                                                                                                        \
    void LoadField(int index, const ::Vorn::Core::RDPClient::XPO::Sqlite::Value& value) override {           \
        switch (static_cast<Field>(index)) { LIST(VORN_FIELD_LOAD) case Field::Count : break; }              \
    }                                                                                                        \
    template <class T> void SetFieldValue(const char* name, T& field, const T& value) {                      \
        SetPropertyValue(name, field, value,                                                                 \
                         [](const T& a, const T& b) { return Record::SameValue(a, b); });                    \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    LIST(VORN_FIELD_MEMBER)

// After the class.
#define VORN_RECORD_CHECKS(Record, LIST)                                                                     \
    LIST(VORN_FIELD_CHECK)                                                                                   \
    static_assert(::Vorn::Core::RDPClient::XPO::FieldTable::Valid(Record::FieldColumns),                     \
                  #Record ": field names must be unique and not Oid, references must name their table");

} // namespace Vorn::Core::RDPClient::XPO
