// SPDX-License-Identifier: MIT
#include "platform/x11/ClipboardTextServer.h"

#include <QClipboard>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;

// The largest piece written at once: small enough that the server reads it between other
// clients' requests, large enough that readers that pause between pieces (Qt's own waits
// 50 ms) get a long text in a few of them.
constexpr qsizetype largestPiece = 4 * 1024 * 1024;
// Texts up to this size go through QClipboard: its one write of them is short.
constexpr qsizetype servedAbove = 1024 * 1024;
// A reader that stops taking pieces (it quit or hangs) is given up after this long.
constexpr auto abandonedAfter = std::chrono::seconds(5);

// Each enumerator indexes both atomNames and State::atoms, and AtomCount sizes them, so a new atom
// needs its name at the same position in atomNames. OwnTime is a property set only on the server's
// own window, to learn a server timestamp in take().
enum Atom { Clipboard, Targets, Timestamp, Utf8String, PlainUtf8, Plain, Text, Incr, OwnTime, AtomCount };
constexpr const char *atomNames[AtomCount] = {
    "CLIPBOARD",  "TARGETS", "TIMESTAMP", "UTF8_STRING",           "text/plain;charset=utf-8",
    "text/plain", "TEXT",    "INCR",      "_LUMORA_CLIPBOARD_TIME"};

// One reader's incremental transfer: the text goes in pieces, each when the reader has
// deleted the last one.
struct Transfer {
    // The reader's window; together with property it identifies the transfer when a PropertyNotify
    // comes in.
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    // The text as it stood when the request came, so lose() clearing State::text does not cut a
    // transfer short.
    QByteArray bytes;
    // Bytes already written; the transfer ends with the empty piece written once sent reaches
    // bytes.size().
    qsizetype sent = 0;
    // Refreshed on each piece, so abandonedAfter counts from the reader's last step, not from the
    // request.
    Clock::time_point lastProgress;
};

} // namespace

// Members fall into three groups by which thread touches them; only the first group is read under
// mutex.
struct ClipboardTextServer::State {
    // Shared between the caller's thread and the serving thread.
    mutable std::mutex mutex;
    // Text handed over by serve() and not yet taken; a second serve() before run() takes it
    // replaces it, so only the latest text is taken.
    std::optional<QByteArray> pending;
    // What servedText() reports: set by take() when ownership is confirmed, cleared by lose().
    std::optional<QByteArray> served;
    bool stopping = false;
    // Set once run() has left its loop, for a stop or a broken connection; serve() then returns
    // false.
    bool ended = false;

    // Set up before the thread starts, then read by it only.
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_atom_t atoms[AtomCount] = {};
    // Bytes per property write. Without BIG-REQUESTS the server takes 65535 units of 4 bytes, so a
    // piece is 262140 - 24 = 262116 bytes; with it, largestPiece caps it at 4 MiB.
    qsizetype piece = 0;
    // Wake pipe: serve() and the destructor write a byte to end run()'s poll; run() drains the
    // read end. Both ends are non-blocking, so draining stops once empty.
    int wake[2] = {-1, -1};
    std::thread thread;
    // Set when connect() failed; serve() does not try again.
    bool unusable = false;

    // The serving thread's own.
    QByteArray text;
    // Decides whether STRING is offered: Latin-1 and UTF-8 agree only on ASCII bytes.
    bool ascii = false;
    bool owning = false;
    // Server time of the last take(); requests and clears older than this concern a text served
    // before.
    xcb_timestamp_t ownedSince = XCB_CURRENT_TIME;
    std::vector<Transfer> transfers;

    bool connect();
    void disconnect();
    void run();
    void take(const QByteArray &utf8);
    void handle(const xcb_generic_event_t *event);
    void answer(const xcb_selection_request_event_t *request);
    // Writes the transfer's next piece; true when that was the empty one that ends it.
    bool sendNextPiece(Transfer &transfer);
    void forget(std::vector<Transfer>::iterator transfer);
    void lose();
};

// Opens a connection of its own on the default display, interns every atom, opens the wake pipe
// and creates the owning window; on any failure it closes what it opened and returns false.
bool ClipboardTextServer::State::connect()
{
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        disconnect();
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Walks the screen iterator to the screen the display name chose; a number past the last
    // screen leaves rem at zero, which fails below.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    // All intern requests go out before any reply is read, so the names cost one round trip
    // instead of one each.
    xcb_intern_atom_cookie_t cookies[AtomCount];
    for (int i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(connection, 0, uint16_t(std::strlen(atomNames[i])), atomNames[i]);
    bool interned = true;
    for (int i = 0; i < AtomCount; ++i) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
        // Every reply is still collected and freed after a failure; one missing atom fails the
        // whole connect.
        interned = interned && reply;
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    if (!screens.rem || !interned || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        disconnect();
        return false;
    }
    // A server without BIG-REQUESTS takes 256 KiB at most; a property request has 24 bytes
    // of its own.
    piece = std::min<qsizetype>(largestPiece, qsizetype(xcb_get_maximum_request_length(connection)) * 4 - 24);
    // A 1x1 input-only window, never mapped: it owns the selection and, through its PropertyChange
    // mask, receives the notify that take() waits for.
    window = xcb_generate_id(connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_flush(connection);
    return true;
}

// Leaves connection null and both pipe ends at -1, so a second call, as after a failed connect and
// then the destructor, closes nothing twice.
void ClipboardTextServer::State::disconnect()
{
    if (connection)
        xcb_disconnect(connection);
    connection = nullptr;
    for (int &end : wake) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

// Each pass takes a pending text first, then handles queued events, gives up stalled transfers,
// flushes and sleeps in poll until the socket, the wake pipe or the nearest transfer deadline
// wakes it.
void ClipboardTextServer::State::run()
{
    const int socket = xcb_get_file_descriptor(connection);
    for (;;) {
        std::optional<QByteArray> next;
        {
            const std::lock_guard lock(mutex);
            if (stopping)
                break;
            next = std::exchange(pending, std::nullopt);
        }
        if (next)
            take(*next);
        // Only events already read are handled here; the poll below waits for more.
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            handle(event);
            std::free(event);
        }
        // A broken connection ends the thread; lose() and ended then make servedText() empty and
        // serve() false.
        if (xcb_connection_has_error(connection))
            break;
        const Clock::time_point now = Clock::now();
        for (auto transfer = transfers.begin(); transfer != transfers.end();) {
            if (now - transfer->lastProgress > abandonedAfter) {
                forget(transfer);
                // erase invalidates the iterator, so the scan restarts from the front.
                transfer = transfers.begin();
            } else {
                ++transfer;
            }
        }
        int timeout = -1; // no transfer to give up on: sleep until something happens
        for (const Transfer &transfer : transfers) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(transfer.lastProgress + abandonedAfter - now);
            // duration_cast truncates, so 1 ms is added to wake just after the deadline: 399.7 ms
            // left becomes 399 and then 400. A deadline already passed gives 0.
            const int milliseconds = std::max(0, int(left.count()) + 1);
            timeout = timeout < 0 ? milliseconds : std::min(timeout, milliseconds);
        }
        // Requests written while handling events must reach the server before the thread sleeps.
        xcb_flush(connection);
        pollfd watched[2] = {{socket, POLLIN, 0}, {wake[0], POLLIN, 0}};
        ::poll(watched, 2, timeout);
        char drained[64];
        // Several wake bytes written between passes are all drained here, and one pass serves them
        // all.
        while (::read(wake[0], drained, sizeof drained) > 0) {
        }
    }
    // Clears served, so servedText() reports nothing once the thread no longer answers.
    lose();
    const std::lock_guard lock(mutex);
    ended = true;
}

// Blocks until the notify for its own property change arrives; events that come first are handled
// as usual, so selection requests meanwhile are still answered. If the connection breaks, time
// stays XCB_CURRENT_TIME.
void ClipboardTextServer::State::take(const QByteArray &utf8)
{
    // The selection is taken at a time of the server's (an empty append to a property of
    // our window tells it), not at "current time", as other clients expect.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, atoms[OwnTime], XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        const bool stamp = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change->window == window
            && change->atom == atoms[OwnTime];
        if (stamp)
            time = change->time;
        else
            handle(event);
        std::free(event);
        if (stamp)
            break;
    }
    text = utf8;
    ascii = std::all_of(text.cbegin(), text.cend(), [](char c) { return uchar(c) < 0x80; });
    ownedSince = time;
    // SetSelectionOwner has no reply and is ignored when the time is older than the current
    // owner's, so a round trip asking for the owner confirms the take.
    xcb_set_selection_owner(connection, window, atoms[Clipboard], time);
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atoms[Clipboard]), nullptr);
    owning = owner && owner->owner == window;
    std::free(owner);
    const std::lock_guard lock(mutex);
    served = owning ? std::optional(text) : std::nullopt;
}

void ClipboardTextServer::State::handle(const xcb_generic_event_t *event)
{
    // The 0x7f mask drops the bit marking an event sent by another client, so such events dispatch
    // alike.
    switch (event->response_type & 0x7f) {
    case XCB_SELECTION_REQUEST: answer(reinterpret_cast<const xcb_selection_request_event_t *>(event)); break;
    case XCB_SELECTION_CLEAR: {
        // A clear from before the last take is about the text served before.
        const auto *clear = reinterpret_cast<const xcb_selection_clear_event_t *>(event);
        if (clear->selection == atoms[Clipboard] && clear->time >= ownedSince)
            lose();
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        // A reader deleting the property asks for the next piece; the new-value notifies caused by
        // the server's own writes are ignored.
        if (change->state != XCB_PROPERTY_DELETE)
            break;
        const auto transfer = std::find_if(transfers.begin(), transfers.end(), [change](const Transfer &candidate) {
            return candidate.requestor == change->window && candidate.property == change->atom;
        });
        // The transfer is removed only after the empty, final piece was written.
        if (transfer != transfers.end() && sendNextPiece(*transfer))
            forget(transfer);
        break;
    }
    default: break;
    }
}

// A refusal keeps property NONE in the notify; it is set only when a target was written, and the
// notify is sent either way.
void ClipboardTextServer::State::answer(const xcb_selection_request_event_t *request)
{
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = XCB_ATOM_NONE;
    // Clients of old leave the property out: the target names it then.
    const xcb_atom_t property = request->property != XCB_ATOM_NONE ? request->property : request->target;
    const xcb_atom_t target = request->target;
    // XCB_CURRENT_TIME requests are accepted; a request timed before ownedSince is refused.
    const bool current = owning && request->selection == atoms[Clipboard]
        && (request->time == XCB_CURRENT_TIME || request->time >= ownedSince);
    const bool textTarget = target == atoms[Utf8String] || target == atoms[PlainUtf8] || target == atoms[Plain]
        || target == atoms[Text] || (ascii && target == XCB_ATOM_STRING);
    if (current && target == atoms[Targets]) {
        std::vector<xcb_atom_t> offered{atoms[Targets],   atoms[Timestamp], atoms[Utf8String],
                                        atoms[PlainUtf8], atoms[Plain],     atoms[Text]};
        // STRING is Latin-1: the same bytes only for a text that is all ASCII.
        if (ascii)
            offered.push_back(XCB_ATOM_STRING);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                            uint32_t(offered.size()), offered.data());
        notify.property = property;
    } else if (current && target == atoms[Timestamp]) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &ownedSince);
        notify.property = property;
    } else if (current && textTarget) {
        // TEXT is answered as UTF8_STRING; every other text target is typed as it was asked for.
        const xcb_atom_t type = target == atoms[Text] ? atoms[Utf8String] : target;
        // For example, with 262116-byte pieces a 1.5 MiB text takes the incremental path below.
        if (text.size() <= piece) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, type, 8,
                                uint32_t(text.size()), text.constData());
        } else {
            // Incremental: the reader deletes the property to ask for each next piece.
            const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            // The deletes that ask for pieces arrive only with PropertyChange selected on the
            // reader's window, on this connection.
            xcb_change_window_attributes(connection, request->requestor, XCB_CW_EVENT_MASK, &events);
            const uint32_t size = uint32_t(std::min<qsizetype>(text.size(), UINT32_MAX));
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, atoms[Incr], 32, 1,
                                &size);
            // A new request for the same window and property replaces the transfer under way.
            std::erase_if(transfers, [&](const Transfer &transfer) {
                return transfer.requestor == request->requestor && transfer.property == property;
            });
            // No piece is written yet: the first follows the reader's delete of the INCR property.
            transfers.push_back({request->requestor, property, type, text, 0, Clock::now()});
        }
        notify.property = property;
    }
    // Events go out as 32 bytes; the notify event is shorter.
    char event[32] = {};
    std::memcpy(event, &notify, sizeof notify);
    // Sent to the reader's window with no event mask, so it reaches the client that created that
    // window.
    xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, event);
    xcb_flush(connection);
}

// A 600000-byte text in 262116-byte pieces goes as 262116, 262116 and 75768 bytes, then 0, which
// ends the transfer.
bool ClipboardTextServer::State::sendNextPiece(Transfer &transfer)
{
    const qsizetype size = std::min(piece, transfer.bytes.size() - transfer.sent);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8,
                        uint32_t(size), transfer.bytes.constData() + transfer.sent);
    transfer.sent += size;
    transfer.lastProgress = Clock::now();
    xcb_flush(connection);
    return size == 0;
}

// The requestor is copied before erase invalidates the iterator. Its event mask is cleared only
// when no other transfer to that window remains, whose deletes would otherwise go unseen.
void ClipboardTextServer::State::forget(std::vector<Transfer>::iterator transfer)
{
    const xcb_window_t requestor = transfer->requestor;
    transfers.erase(transfer);
    if (std::none_of(transfers.cbegin(), transfers.cend(),
                     [requestor](const Transfer &other) { return other.requestor == requestor; })) {
        const uint32_t events = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(connection, requestor, XCB_CW_EVENT_MASK, &events);
    }
}

void ClipboardTextServer::State::lose()
{
    // Transfers under way finish with the text they started with.
    owning = false;
    text = QByteArray();
    const std::lock_guard lock(mutex);
    served.reset();
}

// Nothing connects until the first serve().
ClipboardTextServer::ClipboardTextServer() : d(std::make_unique<State>()) {}

// stopping is set under the lock before the wake byte, so the woken loop sees it; the join comes
// before disconnect because the thread uses the connection and the pipe.
ClipboardTextServer::~ClipboardTextServer()
{
    if (d->thread.joinable()) {
        {
            const std::lock_guard lock(d->mutex);
            d->stopping = true;
        }
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(d->wake[1], &byte, 1);
        d->thread.join();
    }
    d->disconnect();
}

ClipboardTextServer &ClipboardTextServer::instance()
{
    static ClipboardTextServer server;
    return server;
}

// The size test comes first and instance() last, so the server and its thread exist only for long
// texts on X11; a text of exactly 1 MiB goes through QClipboard.
bool ClipboardTextServer::serveLongText(const QByteArray &utf8)
{
    return utf8.size() > servedAbove && QGuiApplication::platformName() == QLatin1String("xcb")
        && instance().serve(utf8);
}

// The first call connects and starts the thread; a failed connect is remembered in unusable.
bool ClipboardTextServer::serve(const QByteArray &utf8)
{
    if (d->unusable)
        return false;
    if (!d->thread.joinable()) {
        if (!d->connect()) {
            d->unusable = true;
            return false;
        }
        d->thread = std::thread([state = d.get()] { state->run(); });
    }
    {
        const std::lock_guard lock(d->mutex);
        if (d->ended)
            return false;
        // Replaces a text not yet taken by run().
        d->pending = utf8;
    }
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(d->wake[1], &byte, 1);
    return true;
}

// Returns a copy taken under the lock, as run() may reset served at any time.
std::optional<QByteArray> ClipboardTextServer::servedText() const
{
    const std::lock_guard lock(d->mutex);
    return d->served;
}

// Falls back to QClipboard whenever serveLongText() declines, including when no X display can be
// served on.
void putTextOnClipboard(const QByteArray &utf8)
{
    if (!ClipboardTextServer::serveLongText(utf8))
        QGuiApplication::clipboard()->setText(QString::fromUtf8(utf8), QClipboard::Clipboard);
}

} // namespace lumora
