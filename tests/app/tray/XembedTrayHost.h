#pragma once
// A status area of the freedesktop system-tray kind on an X display, in the
// screen's bottom right corner as a desktop's panel has it: it owns
// the tray selection, docks the icon windows that ask for it (XEMBED) and
// maps and unmaps them as their XEMBED info asks. An icon its program unmaps
// is out of sight until that program maps it again. The tray answers on a
// thread of its own, over its own connection; what it shows is read from the
// server.
#include <xcb/xcb.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class XembedTrayHost {
public:
    // Connects to the display and takes the tray of its first screen; check
    // running() for the outcome.
    explicit XembedTrayHost(const std::string& display);
    ~XembedTrayHost();
    XembedTrayHost(const XembedTrayHost&) = delete;
    XembedTrayHost& operator=(const XembedTrayHost&) = delete;

    bool running() const { return m_running; }
    // The tray's own window and where it is on the screen.
    xcb_window_t window() const { return m_window; }
    int x() const { return m_x; }
    int y() const { return m_y; }
    int width() const { return kWidth; }
    int height() const { return kHeight; }

    // Puts the tray above every other window, as a desktop's panel is.
    void raise();
    // The icon windows that asked to be docked, in order.
    std::vector<xcb_window_t> dockRequests() const;
    // The icons the tray shows now: its child windows that are mapped, as
    // the server has them.
    std::vector<xcb_window_t> shownIcons() const;

    static constexpr int kWidth = 240;
    static constexpr int kHeight = 26;

private:
    void run();
    void handle(xcb_generic_event_t* event);
    void dock(xcb_window_t icon);
    void followXEmbedInfo(xcb_window_t icon);
    xcb_atom_t atom(const char* name) const;

    std::string m_display;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_opcode = 0;
    xcb_atom_t m_xembed = 0;
    xcb_atom_t m_xembedInfo = 0;
    int m_x = 0;
    int m_y = 0;
    int m_nextX = 2;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<xcb_window_t> m_requests;
    std::thread m_thread;
};
