#pragma once
#include "utility/KTModelObject.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

// The info of a notification: nothing, a dictionary with text keys, a single
// model object, a number, a flag, a text, or a list of such values. Values
// are immutable once made; copies share the dictionary or list they carry.
//
//   NotificationInfo info = NotificationInfo::Dictionary{{"DEVICE", device}, {"ERRORS", errors}};
//   auto device = info.value("DEVICE").object<KTDeviceSettings>();
//
// Numbers and flags read as each other, as yes/no numbers do: flag() of a
// number is "not zero", number() of a flag is 1 or 0.
class NotificationInfo {
public:
    using Dictionary = std::map<std::string, NotificationInfo>;
    using List = std::vector<NotificationInfo>;

    NotificationInfo() = default;
    NotificationInfo(Dictionary dictionary);
    NotificationInfo(List list);
    NotificationInfo(std::string text) : m_value(std::move(text)) {}
    NotificationInfo(const char* text) : m_value(std::string(text ? text : "")) {}
    NotificationInfo(std::shared_ptr<KTModelObject> object) : m_value(std::move(object)) {}
    template <class T>
    requires(std::derived_from<T, KTModelObject> && !std::same_as<T, KTModelObject>)
        NotificationInfo(std::shared_ptr<T> object)
        : m_value(std::shared_ptr<KTModelObject>(std::move(object))) {}
    // Exactly bool, so that pointers do not turn into flags.
    template <class B>
    requires std::same_as<B, bool> NotificationInfo(B flag) : m_value(flag) {}
    template <class I>
    requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>) NotificationInfo(I number)
        : m_value(static_cast<std::int64_t>(number)) {}
    template <class F>
    requires std::floating_point<F> NotificationInfo(F number) : m_value(static_cast<double>(number)) {}

    bool isNone() const { return std::holds_alternative<std::monostate>(m_value); }
    bool isDictionary() const { return std::holds_alternative<std::shared_ptr<const Dictionary>>(m_value); }
    bool isList() const { return std::holds_alternative<std::shared_ptr<const List>>(m_value); }
    bool isText() const { return std::holds_alternative<std::string>(m_value); }
    bool isObject() const { return std::holds_alternative<std::shared_ptr<KTModelObject>>(m_value); }
    bool isNumber() const {
        return std::holds_alternative<std::int64_t>(m_value) || std::holds_alternative<double>(m_value);
    }
    bool isFlag() const { return std::holds_alternative<bool>(m_value); }

    // The dictionary, or null when the info is something else.
    const Dictionary* dictionary() const;
    // The list, or null when the info is something else.
    const List* list() const;
    // The text, or nothing.
    std::optional<std::string> text() const;
    // The model object, or null.
    std::shared_ptr<KTModelObject> modelObject() const;
    // The model object as T, or null when it is absent or of another type.
    template <class T>
    std::shared_ptr<T> object() const {
        return std::dynamic_pointer_cast<T>(modelObject());
    }
    // The number (or a flag as 1/0), or nothing.
    std::optional<double> number() const;
    // The number truncated to an integer (or a flag as 1/0), or nothing.
    std::optional<std::int64_t> integer() const;
    // The flag (or a number as "not zero"), or nothing.
    std::optional<bool> flag() const;

    // The dictionary entry under key; a "nothing" info when the info is no
    // dictionary or has no such key.
    const NotificationInfo& value(const std::string& key) const;
    // Whether the info is a dictionary with that key.
    bool contains(const std::string& key) const;

private:
    std::variant<std::monostate, std::shared_ptr<const Dictionary>, std::shared_ptr<const List>,
                 std::shared_ptr<KTModelObject>, std::string, std::int64_t, double, bool>
        m_value;
};
