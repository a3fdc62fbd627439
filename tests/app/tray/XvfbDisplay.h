#pragma once
// A virtual X display of its own (Xvfb on the first free display number),
// for the tests that need a real X server: it is ended with the object.
#include <sys/types.h>

#include <string>

class XvfbDisplay {
public:
    // Starts Xvfb when it is installed and waits until it serves.
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":<n>", or empty when no display could be started (see failure()).
    const std::string& name() const { return m_name; }
    const std::string& failure() const { return m_failure; }

    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

private:
    std::string m_name;
    std::string m_failure;
    pid_t m_pid = -1;
};
