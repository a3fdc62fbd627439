/*
 * Reads a value that holds one of several kinds, with each accessor testing for the kinds it
 * accepts and answering null or nothing for the rest. The dictionary and list sit behind shared
 * pointers to const data, so copying an info never copies its entries. Keyed lookups go through
 * dictionary() and need no check beforehand.
 */
#include "utility/NotificationInfo.h"

#include <cmath>

NotificationInfo::NotificationInfo(Dictionary dictionary)
    : m_value(std::make_shared<const Dictionary>(std::move(dictionary))) {}

NotificationInfo::NotificationInfo(List list) : m_value(std::make_shared<const List>(std::move(list))) {}

const NotificationInfo::Dictionary* NotificationInfo::dictionary() const {
    auto* d = std::get_if<std::shared_ptr<const Dictionary>>(&m_value);
    return d ? d->get() : nullptr;
}

const NotificationInfo::List* NotificationInfo::list() const {
    auto* l = std::get_if<std::shared_ptr<const List>>(&m_value);
    return l ? l->get() : nullptr;
}

std::optional<std::string> NotificationInfo::text() const {
    if (auto* t = std::get_if<std::string>(&m_value)) return *t;
    return std::nullopt;
}

std::shared_ptr<KTModelObject> NotificationInfo::modelObject() const {
    // An info made from a null object pointer also answers null here, though isObject() is true
    // for it.
    if (auto* o = std::get_if<std::shared_ptr<KTModelObject>>(&m_value)) return *o;
    return nullptr;
}

std::optional<double> NotificationInfo::number() const {
    if (auto* i = std::get_if<std::int64_t>(&m_value)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&m_value)) return *d;
    if (auto* b = std::get_if<bool>(&m_value)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<std::int64_t> NotificationInfo::integer() const {
    if (auto* i = std::get_if<std::int64_t>(&m_value)) return *i;
    if (auto* d = std::get_if<double>(&m_value)) {
        // NaN and the infinities have no integer form, yet number() still returns them.
        if (!std::isfinite(*d)) return std::nullopt;
        // Cuts toward zero: 2.7 gives 2 and -2.7 gives -2.
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    if (auto* b = std::get_if<bool>(&m_value)) return *b ? 1 : 0;
    return std::nullopt;
}

std::optional<bool> NotificationInfo::flag() const {
    if (auto* b = std::get_if<bool>(&m_value)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&m_value)) return *i != 0;
    if (auto* d = std::get_if<double>(&m_value)) return *d != 0.0;
    return std::nullopt;
}

const NotificationInfo& NotificationInfo::value(const std::string& key) const {
    // Static because a reference to it is returned; lookups can therefore be chained, a missing
    // key giving kNone at every further step. A found entry's reference lasts only while some info
    // still holds the dictionary.
    static const NotificationInfo kNone;
    const Dictionary* d = dictionary();
    if (!d) return kNone;
    auto it = d->find(key);
    return it == d->end() ? kNone : it->second;
}

bool NotificationInfo::contains(const std::string& key) const {
    const Dictionary* d = dictionary();
    // Tells a stored "nothing" entry from an absent key, which value() cannot.
    return d && d->count(key) != 0;
}
