#pragma once
#include "exception/IExceptionPublishable.h"

#include <cstdint>

class KTRVNSException;

// Forwards an exception to its delegate as ExceptionEventArgs, for publisher
// type 3 only; other types do nothing.
class Publisher {
public:
    static constexpr std::int32_t kEventPublisherType = 3;

    // Writes the console line " in Publish method". A failure while
    // forwarding goes to a logger without a file.
    void publish(const KTRVNSException& exception, std::int32_t type, const void* object);

    // Not owned.
    IExceptionPublishable* delegate() const { return m_delegate; }
    void setDelegate(IExceptionPublishable* delegate) { m_delegate = delegate; }

private:
    IExceptionPublishable* m_delegate = nullptr;
};
