#pragma once
#include "utility/KTNotification.h"
#include "utility/NotificationInfo.h"
#include "utility/NotificationNames.h"

#include <functional>
#include <string>

// The application-wide notification hub. Delivery is synchronous and on the
// poster's thread: a post calls every matching handler in turn and returns
// after the last one. Any thread may register, post or remove.
//
// Handlers may post and may register or remove observers (themselves
// included) while a post is being delivered. An observer removed during a
// delivery receives nothing further; removeObserver from one thread waits
// until handlers of that observer already running on other threads have
// returned, so that the observer can be destroyed right after it.
class KTNotificationController {
public:
    using Handler = std::function<void(const KTNotification&)>;

    // From now on the handler is called for every post of `type` whose object
    // is `object`; a null object accepts every poster. `observer` is the
    // identity removeObserver uses.
    static void registerObserver(const void* observer, Handler handler, const std::string& type,
                                 const void* object = nullptr);
    // Delivers the notification to the handlers registered for its name and
    // returns when all of them have returned.
    static void postServiceNotification(const std::string& name, const void* object, const NotificationInfo& info = {});
    // Removes every registration of the observer, for all names.
    static void removeObserver(const void* observer);
};
