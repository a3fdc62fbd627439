/*
 * Hands an exception's message and code to the delegate when the type matches and a delegate is
 * set, and catches standard exceptions raised on the way so that they do not replace the failure
 * being published.
 */
#include "exception/Publisher.h"

#include "exception/KTRVLogger.h"
#include "exception/KTRVNSException.h"
#include "platform/Console.h"

void Publisher::publish(const KTRVNSException& exception, std::int32_t type, const void* /*object*/) {
    Console::log(" in Publish method");
    try {
        if (type == kEventPublisherType && m_delegate)
            m_delegate->raiseExceptionEvent(ExceptionEventArgs(exception.messageToPublish(), exception.exCode()));
    } catch (const std::exception& e) {
        // The logger has no file: the failure is dropped, as before.
        KTRVLogger().logMessage(std::string("Exception while publishing another exception. Message :- ") + e.what());
    }
}
