/*
 * Plays the part of a desktop's system tray over raw XCB. The constructor creates the tray window
 * and claims the tray selection; once the server confirms the ownership it announces the tray and
 * starts a thread, while an early return leaves running() false. That thread passes events to
 * handle(), which docks icons and follows changes to their XEMBED info. The list of dock requests
 * is shared with callers under m_mutex. shownIcons() asks the server over a separate connection,
 * so its answer does not rest on the tray's own bookkeeping.
 */
#include "tray/XembedTrayHost.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The system-tray and XEMBED protocol values the tray uses.
constexpr std::uint32_t kRequestDock = 0;
constexpr std::uint32_t kEmbeddedNotify = 0;
constexpr std::uint32_t kXEmbedMapped = 1;
// An icon of 22 pixels placed at y 2 leaves 2 pixels free below it in the tray's height of 26.
constexpr std::uint32_t kIconSize = 22;

// XCB allocates replies with malloc and leaves them to the caller, so they are released with free,
// not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The 0 asks the server to create the atom when it does not exist yet. A failed request gives
// XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

XembedTrayHost::XembedTrayHost(const std::string& display) : m_display(display) {
    int screenNumber = 0;
    m_connection = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect reports failure through an error state on the object it returns, so a pointer
    // that is not null proves nothing. The destructor disconnects in that case too.
    if (!m_connection || xcb_connection_has_error(m_connection)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Steps to the screen the display name selected; rem reaches 0 when there are fewer screens
    // than that.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return;
    const xcb_screen_t* screen = screens.data;

    m_x = screen->width_in_pixels - kWidth;
    m_y = screen->height_in_pixels - kHeight;
    m_window = xcb_generate_id(m_connection);
    // The values must follow the order of the mask bits: background pixel, override-redirect,
    // event mask. Override-redirect keeps a window manager from placing the tray elsewhere.
    const std::uint32_t values[] = {0xd8d8d8, 1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, static_cast<std::int16_t>(m_x),
                      static_cast<std::int16_t>(m_y), kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(m_connection, m_window);

    // The selection is per screen: "_NET_SYSTEM_TRAY_S0" for screen 0.
    const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    const xcb_atom_t selection = atom(selectionName.c_str());
    m_opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
    m_xembed = atom("_XEMBED");
    m_xembedInfo = atom("_XEMBED_INFO");
    const std::uint32_t horizontal = 0;
    // Set before the selection is taken, so a program that finds the tray can already read its
    // orientation.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_SYSTEM_TRAY_ORIENTATION"),
                        XCB_ATOM_CARDINAL, 32, 1, &horizontal);
    xcb_set_selection_owner(m_connection, m_window, selection, XCB_CURRENT_TIME);
    // Claiming a selection has no reply of its own, so the server is asked who owns it now.
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    if (!owner || owner->owner != m_window) return;

    // Programs already running look for the tray when it announces itself.
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen->root;
    manager.type = atom("MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = m_window;
    xcb_send_event(m_connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&manager));
    xcb_flush(m_connection);
    // Window, atoms and this flag are set before the thread starts and stay unchanged afterwards,
    // so both sides read them without a lock.
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

// The thread uses the connection, so it must be joined before the disconnect. It notices m_stop
// after a poll of at most 20 ms once the queue is drained.
XembedTrayHost::~XembedTrayHost() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_connection) xcb_disconnect(m_connection);
}

xcb_atom_t XembedTrayHost::atom(const char* name) const { return internAtom(m_connection, name); }

void XembedTrayHost::run() {
    pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
    while (!m_stop && !xcb_connection_has_error(m_connection)) {
        // The queue is emptied before blocking. Events that XCB read while waiting for a reply are
        // already in memory and would not make the descriptor readable.
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            handle(event);
            std::free(event);
        }
        ::poll(&descriptor, 1, 20);
    }
}

void XembedTrayHost::handle(xcb_generic_event_t* event) {
    // The top bit marks events sent by another client, as dock requests are. Without the mask such
    // a client message would arrive as 161 instead of 33 and match no case.
    switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            // The second word is the opcode and the third the icon's window. Other opcodes are
            // ignored.
            if (message->type == m_opcode && message->format == 32 && message->data.data32[1] == kRequestDock)
                dock(message->data.data32[2]);
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            auto* changed = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (changed->atom == m_xembedInfo) followXEmbedInfo(changed->window);
            break;
        }
        default:
            break;
    }
}

void XembedTrayHost::dock(xcb_window_t icon) {
    {
        // The lock covers the list alone and is released before the X requests, so dockRequests()
        // is not held up by them.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(icon);
    }
    // Property changes are selected before followXEmbedInfo() reads the info; a change made in
    // between then arrives as an event instead of being missed.
    const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_change_window_attributes(m_connection, icon, XCB_CW_EVENT_MASK, mask);
    xcb_reparent_window(m_connection, icon, m_window, static_cast<std::int16_t>(m_nextX), 2);
    const std::uint32_t size[] = {kIconSize, kIconSize};
    xcb_configure_window(m_connection, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    // Icons stand side by side: the first at x 2, the second at 26. A place is not given back when
    // an icon goes.
    m_nextX += kIconSize + 2;

    xcb_client_message_event_t notify{};
    notify.response_type = XCB_CLIENT_MESSAGE;
    notify.format = 32;
    notify.window = icon;
    notify.type = m_xembed;
    notify.data.data32[0] = XCB_CURRENT_TIME;
    notify.data.data32[1] = kEmbeddedNotify;
    notify.data.data32[3] = m_window;
    // With an empty event mask the server delivers the message to the client that created the icon
    // window.
    xcb_send_event(m_connection, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    followXEmbedInfo(icon);
}

void XembedTrayHost::followXEmbedInfo(xcb_window_t icon) {
    Reply<xcb_get_property_reply_t> info(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, icon, m_xembedInfo, XCB_GET_PROPERTY_TYPE_ANY, 0, 2), nullptr));
    // An icon without XEMBED info is shown, as the tray protocol has it.
    bool mapped = true;
    // The info is two 32-bit words, version and flags, so at least 8 bytes are needed. {0, 1} maps
    // the icon and {0, 0} unmaps it.
    if (info && info->format == 32 && xcb_get_property_value_length(info.get()) >= 8)
        mapped = (static_cast<const std::uint32_t*>(xcb_get_property_value(info.get()))[1] & kXEmbedMapped) != 0;
    if (mapped)
        xcb_map_window(m_connection, icon);
    else
        xcb_unmap_window(m_connection, icon);
    // Also sends the requests dock() has queued on the same connection.
    xcb_flush(m_connection);
}

// Runs on the caller's thread over the tray thread's connection, which XCB allows.
void XembedTrayHost::raise() {
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcb_flush(m_connection);
}

std::vector<xcb_window_t> XembedTrayHost::dockRequests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<xcb_window_t> XembedTrayHost::shownIcons() const {
    std::vector<xcb_window_t> shown;
    xcb_connection_t* connection = xcb_connect(m_display.c_str(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        // A failed connection object still has to be released.
        if (connection) xcb_disconnect(connection);
        return shown;
    }
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, m_window), nullptr));
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr));
            // Viewable also requires the parents to be mapped. An icon destroyed between the two
            // queries yields no reply and is left out.
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) shown.push_back(children[i]);
        }
    }
    xcb_disconnect(connection);
    return shown;
}
