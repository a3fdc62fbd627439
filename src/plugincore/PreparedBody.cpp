#include "plugincore/PreparedBody.h"

namespace Kelvoda_Plugin_Core {

// Out of line: the type's identity comes from the plug-in core alone.
PreparedBody::~PreparedBody() = default;

}  // namespace Kelvoda_Plugin_Core
