#pragma once
#include "plugincore/PluginCoreExport.h"

namespace Kelvoda_Plugin_Core {

// What the read-ahead thread made of a body it read ahead whole (see
// HttpConnections::BodyPreparer). The exchange that takes the answer gets it
// and tells its kind with dynamic_cast.
class KTRV_CORE_API PreparedBody {
public:
    PreparedBody() = default;
    virtual ~PreparedBody();
    PreparedBody(const PreparedBody&) = delete;
    PreparedBody& operator=(const PreparedBody&) = delete;
};

}  // namespace Kelvoda_Plugin_Core
