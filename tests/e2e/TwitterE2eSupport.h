#pragma once
// What the Twitter end-to-end tests add to E2eSupport.h: the stand-in's
// account with the application's credentials, and the Twitter bundle's
// configuration pointed at the stand-in.
#include "E2eSupport.h"
#include "TwitterStandIn.h"

namespace e2e {

// The Twitter service's id, which names its item database.
inline const char* const kTwitterServiceId = "19DDD688-4255-4218-946A-DF2C5B253133";

// The application's credentials as the shipped configuration holds them;
// untidy statuses on both timelines.
inline TwitterStandIn::Options twitterAccount(int userStatuses, int mentionStatuses) {
    TwitterStandIn::Options o;
    o.consumerKey = "Wq7TmZ2vLc9RbN4xGy6HdP";
    o.consumerSecret = "p8XvK2mQz7LtR4nW9cYb3JhF6sDg1AeU5oVk0iMxTqN";
    o.userStatuses = userStatuses;
    o.mentionStatuses = mentionStatuses;
    o.untidy = true;
    return o;
}

inline fs::path twitterConfig(const AppCopy& app) {
    return app.path() / "PlugIns/Twitter.bundle/Twitter_plugin_config.xml";
}

inline void pointTwitterAt(const AppCopy& app, const TwitterStandIn& standIn) {
    setPluginSetting(twitterConfig(app), "plugin.apiHost", standIn.options().apiHost);
    setPluginSetting(twitterConfig(app), "plugin.caFile", standIn.caFile().string());
    setPluginSetting(twitterConfig(app), "plugin.userTimelineURL", standIn.userTimelineURL());
    setPluginSetting(twitterConfig(app), "plugin.mentionsTimelineURL", standIn.mentionsTimelineURL());
    setPluginSetting(twitterConfig(app), "plugin.retryAttempts", "2");
}

}  // namespace e2e
