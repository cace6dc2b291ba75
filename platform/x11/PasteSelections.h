// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QList>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QString>

#include <utility>

namespace lumora {

// Every format that one selection (the clipboard or the primary selection) offered, with the
// bytes that could be read; formats that gave nothing are left out. X11 selections hold one
// item, so this is the whole content.
struct ClipboardSnapshot {
    QList<std::pair<QString, QByteArray>> values;

    bool operator==(const ClipboardSnapshot &) const = default;

    static ClipboardSnapshot take(QClipboard *clipboard, QClipboard::Mode mode);
    // Puts exactly these formats back; an empty snapshot leaves the selection empty.
    void restore(QClipboard *clipboard, QClipboard::Mode mode) const;
};

// Lends the clipboard and the primary selection (where the platform has one) to one paste:
// keeps what they held, puts the text in both, and puts the old contents back afterwards
// into each selection that nobody has changed since, so that a newer copy by the user or
// another program is never overwritten.
class PasteSelections final : public QObject {
    Q_OBJECT
public:
    explicit PasteSelections(QClipboard *clipboard, QObject *parent = nullptr);

    // The selections this platform has, clipboard first.
    QList<QClipboard::Mode> modes() const;

    // Takes the snapshots, then writes the text into every selection. False when a selection
    // did not take it; the snapshots have then been put back already.
    bool write(const QString &text);
    // Whether anything was put on a selection after `write` (by another program or by this
    // one).
    bool changedSinceWritten() const;
    bool changedSinceWritten(QClipboard::Mode mode) const;
    // Puts each unchanged selection's snapshot back; runs once, later calls do nothing.
    void restore();

private:
    struct Lent {
        QClipboard::Mode mode;
        ClipboardSnapshot snapshot;
        // What was written; Qt deletes it once anything else takes its place.
        QPointer<const QMimeData> written;
        bool changed = false;
    };

    void noteChange(QClipboard::Mode mode);
    bool stillHoldsWrittenText(const Lent &lent) const;
    bool ownsSelection(QClipboard::Mode mode) const;

    QClipboard *m_clipboard;
    QList<Lent> m_lent;
    bool m_restored = false;
};

} // namespace lumora
