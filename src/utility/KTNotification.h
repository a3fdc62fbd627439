#pragma once
#include "utility/NotificationInfo.h"

#include <string>

// One posted notification: its name, the posting object (an identity only,
// never dereferenced by the hub) and its info.
class KTNotification {
public:
    KTNotification(std::string name, const void* object, NotificationInfo info)
        : m_name(std::move(name)), m_object(object), m_info(std::move(info)) {}

    const std::string& name() const { return m_name; }
    const void* object() const { return m_object; }
    const NotificationInfo& info() const { return m_info; }

private:
    std::string m_name;
    const void* m_object;
    NotificationInfo m_info;
};
