#pragma once
#include <any>
#include <string>

// The result of a device file operation or of a plug-in's sign-in.
//
// statusCode: 1 success, 0 failure, -1 the drive is gone or full (or the file
// system refused a removal or move). Coded device errors carry a message of a
// decimal code, an underscore and a text: "153_..." the drive is no longer
// attached, "154_..." the drive is full; readers take the code before the
// first underscore. A text that was never set is empty.
//
// extra is the payload: an open file handle or a FileHandle for file
// operations, the token text for a sign-in. Object payloads are stored as
// std::shared_ptr so that every copy of the result refers to the same object.
class KTResult {
public:
    // Status 0, no texts, no payload.
    KTResult() = default;

    int statusCode() const { return m_iStatusCode; }
    void setStatusCode(int code) { m_iStatusCode = code; }

    const std::string& errorMessage() const { return m_pErrorMessage; }
    void setErrorMessage(std::string message) { m_pErrorMessage = std::move(message); }

    // The call stack of a caught failure, one frame per line.
    const std::string& stackTrace() const { return m_pStackTrace; }
    void setStackTrace(std::string trace) { m_pStackTrace = std::move(trace); }

    // What the operation knew when it failed (for example "Device Locked: 1").
    const std::string& context() const { return m_pContext; }
    void setContext(std::string context) { m_pContext = std::move(context); }

    const std::any& extra() const { return m_pExtra; }
    void setExtra(std::any payload) { m_pExtra = std::move(payload); }

    // The error message, the stack trace and the context joined by line
    // feeds. An empty part leaves an empty line, so the message is always the
    // first line. This is the error text a plug-in receives for a failed
    // device operation.
    std::string toString() const;

private:
    int m_iStatusCode = 0;
    std::string m_pErrorMessage;
    std::string m_pStackTrace;
    std::string m_pContext;
    std::any m_pExtra;
};
