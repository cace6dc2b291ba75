// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

namespace lumora {

// Serves one text on the X clipboard from a thread of its own, over an X connection of its
// own, so that handing a long text to another program never holds up the application's event
// loop. Qt's clipboard answers on the main thread and writes each piece of an incremental
// transfer as one request as large as the server takes (16 MiB with BIG-REQUESTS), waiting
// until the server has read all of it: a quarter of a second and more for a long answer.
// Here the pieces are 1 MiB, and the waiting is this thread's.
class ClipboardTextServer final {
public:
    static ClipboardTextServer &instance();
    ~ClipboardTextServer();
    ClipboardTextServer(const ClipboardTextServer &) = delete;
    ClipboardTextServer &operator=(const ClipboardTextServer &) = delete;

    // Serves the text when it is long enough to be better served here than by QClipboard
    // (whose one write of a short text is short) and the application runs on X11. False
    // otherwise: the caller goes through QClipboard.
    static bool serveLongText(const QByteArray &utf8);

    // Takes the clipboard for this UTF-8 text; it is this server's a moment later
    // (QClipboard::changed tells). False when no X display can be served on.
    bool serve(const QByteArray &utf8);
    // The text while the clipboard is still this server's.
    std::optional<QByteArray> servedText() const;

private:
    ClipboardTextServer();
    struct State;
    std::unique_ptr<State> d;
};

// Puts UTF-8 text on the clipboard as plain text without stalling the event loop however
// long it is: on X11 a long text is served by ClipboardTextServer, anything else goes through
// QClipboard.
void putTextOnClipboard(const QByteArray &utf8);

} // namespace lumora
