/*
 * Callback interface through which an implementer receives a published message and code.
 */
#pragma once
#include "exception/ExceptionEventArgs.h"

// A Publisher's delegate.
class IExceptionPublishable {
public:
    virtual ~IExceptionPublishable() = default;
    virtual void raiseExceptionEvent(const ExceptionEventArgs& args) = 0;
};
