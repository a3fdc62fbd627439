/*
 * Implements the two-argument constructor and write as no-ops, so text passed in is dropped.
 */
#include "exception/RollingFileListner.h"

RollingFileListner::RollingFileListner(const std::optional<std::string>& /*message*/,
                                       const std::exception* /*exception*/) {}

void RollingFileListner::write(const std::string& /*text*/) {}
