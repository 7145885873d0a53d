#pragma once
// Criteria for finds: equality of a stored property with a value, joined with
// "and". Operands come from each record class's Fields() accessor, so the
// property name is always one of ours; the value is always bound as a parameter.
#include <QString>
#include <QVariant>

#include <string>
#include <vector>

namespace Vorn::Core::RDPClient::XPO {

class XPObject;

class CriteriaOperator {
public:
    struct Condition {
        std::string property;
        QVariant value;                      // bool, int or QString; a null QString matches an absent value
        bool isReference = false;            // value is the record below, compared by its key
        const XPObject* reference = nullptr; // none matches an absent reference
    };

    CriteriaOperator() = default; // no criteria: every record
    explicit CriteriaOperator(Condition condition) { conditions_.push_back(std::move(condition)); }

    bool IsEmpty() const { return conditions_.empty(); }
    const std::vector<Condition>& Conditions() const { return conditions_; }

    friend CriteriaOperator operator&&(CriteriaOperator left, const CriteriaOperator& right) {
        left.conditions_.insert(left.conditions_.end(), right.conditions_.begin(), right.conditions_.end());
        return left;
    }

private:
    std::vector<Condition> conditions_;
};

class OperandProperty {
public:
    constexpr explicit OperandProperty(const char* name) : name_(name) {}
    const char* PropertyName() const { return name_; }

    CriteriaOperator operator==(bool value) const { return Make(QVariant(value)); }
    CriteriaOperator operator==(int value) const { return Make(QVariant(value)); }
    CriteriaOperator operator==(const QString& value) const { return Make(QVariant(value)); }
    // Without this a string literal would pick the bool overload.
    CriteriaOperator operator==(const char* value) const { return Make(QVariant(QString::fromUtf8(value))); }
    CriteriaOperator operator==(const XPObject* record) const {
        return CriteriaOperator({name_, QVariant(), true, record});
    }
    CriteriaOperator operator==(std::nullptr_t) const {
        return CriteriaOperator({name_, QVariant(), true, nullptr});
    }

private:
    CriteriaOperator Make(QVariant value) const {
        return CriteriaOperator({name_, std::move(value), false, nullptr});
    }
    const char* name_;
};

} // namespace Vorn::Core::RDPClient::XPO
