#include "Reachability.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <mutex>

namespace {
class InterfaceReachability : public Reachability {
public:
    int currentReachabilityStatus() const override {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return NotReachable;
        int status = NotReachable;
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP) ||
                !(entry->ifa_flags & IFF_RUNNING))
                continue;
            status = ReachableViaWiFi;
            break;
        }
        ::freeifaddrs(list);
        return status;
    }
};

std::mutex g_mutex;
std::shared_ptr<Reachability> g_source;
}  // namespace

Reachability& Reachability::internetReachability() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_source) g_source = std::make_shared<InterfaceReachability>();
    return *g_source;
}

void Reachability::install(std::shared_ptr<Reachability> source) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_source = std::move(source);
}
