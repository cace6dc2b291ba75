// SPDX-License-Identifier: MIT
// Reports readiness events as they happen, from one long-lived watcher, so that a benchmark
// times every program by the same kind of signal and never starts a client per probe:
//   bench_watch windows NAME...  a top-level window whose WM_CLASS instance or class is NAME
//                                 was mapped / unmapped (MapNotify on the root's children)
//   bench_watch name BUS_NAME     the bus name got / lost an owner (NameOwnerChanged)
//   bench_watch file FOLDER NAME  NAME was created in (or renamed into) FOLDER
// Prints "ready" once it is listening, then one line per event:
//   mapped|unmapped NAME WINDOW MS, owned|released BUS_NAME MS, created NAME MS,
// where MS is CLOCK_MONOTONIC in milliseconds (Python's time.monotonic() reads the same clock).
// Runs until its standard input closes or it is killed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

double nowMs()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) * 1000.0 + double(time.tv_nsec) / 1e6;
}

void report(const char *what, const std::string &name, const char *detail, double at)
{
    if (detail)
        std::printf("%s %s %s %.3f\n", what, name.c_str(), detail, at);
    else
        std::printf("%s %s %.3f\n", what, name.c_str(), at);
    std::fflush(stdout);
}

void ready()
{
    std::puts("ready");
    std::fflush(stdout);
}

bool inputClosed(const pollfd &input)
{
    if (!(input.revents & (POLLIN | POLLHUP)))
        return false;
    char byte;
    return ::read(STDIN_FILENO, &byte, 1) <= 0;
}

// --- windows ---------------------------------------------------------------------------

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Instance and class of WM_CLASS, when the window has it.
std::optional<std::pair<std::string, std::string>> wmClass(xcb_connection_t *x, xcb_window_t window)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr),
        &std::free);
    if (!reply || reply->format != 8 || xcb_get_property_value_length(reply.get()) <= 0)
        return std::nullopt;
    const auto *value = static_cast<const char *>(xcb_get_property_value(reply.get()));
    const std::string both(value, size_t(xcb_get_property_value_length(reply.get())));
    const size_t nul = both.find('\0');
    if (nul == std::string::npos)
        return std::make_pair(both, std::string());
    std::string second = both.substr(nul + 1);
    if (!second.empty() && second.back() == '\0')
        second.pop_back();
    return std::make_pair(both.substr(0, nul), second);
}

// The watched name of a mapped child of the root: its own WM_CLASS, or (when a window manager
// framed it) the WM_CLASS of the client inside the frame.
std::optional<std::string> watchedName(xcb_connection_t *x, xcb_window_t window, const std::vector<std::string> &names,
                                       int depth = 0)
{
    if (const auto classes = wmClass(x, window)) {
        for (const std::string &name : names) {
            if (classes->first == name || classes->second == name)
                return name;
        }
        return std::nullopt;
    }
    if (depth == 3)
        return std::nullopt;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr), &std::free);
    if (!tree)
        return std::nullopt;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (auto name = watchedName(x, children[i], names, depth + 1))
            return name;
    }
    return std::nullopt;
}

int watchWindows(const std::vector<std::string> &names)
{
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fputs("bench_watch: cannot open the display\n", stderr);
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    Reply<xcb_generic_error_t> error(
        xcb_request_check(x, xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask)), &std::free);
    if (error) {
        std::fputs("bench_watch: cannot watch the root window\n", stderr);
        return 1;
    }
    ready();
    std::map<xcb_window_t, std::string> mapped;
    pollfd fds[2] = {{xcb_get_file_descriptor(x), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (xcb_generic_event_t *raw = xcb_poll_for_event(x)) {
            const double at = nowMs();
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
            const uint8_t type = event->response_type & 0x7f;
            char window[16];
            if (type == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(raw);
                if (map->event != root)
                    continue;
                if (const auto name = watchedName(x, map->window, names)) {
                    mapped[map->window] = *name;
                    std::snprintf(window, sizeof window, "0x%x", map->window);
                    report("mapped", *name, window, at);
                }
            } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
                const xcb_window_t which = type == XCB_UNMAP_NOTIFY
                    ? reinterpret_cast<xcb_unmap_notify_event_t *>(raw)->window
                    : reinterpret_cast<xcb_destroy_notify_event_t *>(raw)->window;
                const auto found = mapped.find(which);
                if (found == mapped.end())
                    continue;
                std::snprintf(window, sizeof window, "0x%x", which);
                report("unmapped", found->second, window, at);
                mapped.erase(found);
            }
        }
        if (xcb_connection_has_error(x))
            return 1;
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (inputClosed(fds[1]))
            return 0;
    }
}

// --- file ------------------------------------------------------------------------------

int watchFile(const char *folder, const std::string &name)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, folder, IN_CREATE | IN_MOVED_TO) < 0) {
        std::fprintf(stderr, "bench_watch: cannot watch %s\n", folder);
        return 1;
    }
    ready();
    alignas(inotify_event) char buffer[4096];
    pollfd fds[2] = {{watch, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const double at = nowMs();
            const ssize_t length = ::read(watch, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                offset += ssize_t(sizeof(inotify_event) + event->len);
                if (event->len > 0 && name == event->name)
                    report("created", name, nullptr, at);
            }
        }
        if (inputClosed(fds[1]))
            return 0;
    }
}

// --- bus name --------------------------------------------------------------------------

int watchBusName(int argc, char *argv[], const QString &name)
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("bench_watch: no session bus\n", stderr);
        return 1;
    }
    const std::string printable = name.toStdString();
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &watcher,
                     [&](const QString &, const QString &, const QString &owner) {
        report(owner.isEmpty() ? "released" : "owned", printable, nullptr, nowMs());
    });
    // A call answered after the watcher's match rule was added: from here on nothing is missed.
    const bool owned = bus.interface()->isServiceRegistered(name).value();
    ready();
    if (owned)
        report("owned", printable, nullptr, nowMs());
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

int usage()
{
    std::fputs("usage: bench_watch windows NAME... | name BUS_NAME | file FOLDER NAME\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3)
        return usage();
    const std::string mode = argv[1];
    if (mode == "windows")
        return watchWindows(std::vector<std::string>(argv + 2, argv + argc));
    if (mode == "file" && argc == 4)
        return watchFile(argv[2], argv[3]);
    if (mode == "name" && argc == 3)
        return watchBusName(argc, argv, QString::fromLocal8Bit(argv[2]));
    return usage();
}
