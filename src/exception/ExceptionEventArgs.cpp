/*
 * Stores the message and code it is given and traces each construction on the console.
 */
#include "exception/ExceptionEventArgs.h"

#include "platform/Console.h"

ExceptionEventArgs::ExceptionEventArgs(std::optional<std::string> message, std::int32_t exCode)
    : m_message(std::move(message)), m_exCode(exCode) {
    Console::log("EXCEPTION EVENT ARGS started");
}
