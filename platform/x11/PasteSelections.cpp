// SPDX-License-Identifier: MIT
#include "platform/x11/PasteSelections.h"

#include "platform/x11/ClipboardTextServer.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace lumora {
namespace {

// Whether the X server names a window of this client as the selection's owner. Qt keeps
// believing it owns a selection whose SetSelectionOwner the server refused (its timestamp
// was older than the last change), so only the server can tell.
std::optional<bool> x11OwnsSelection(QClipboard::Mode mode)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display() || !x11->connection())
        return std::nullopt;
    xcb_connection_t *xcb = x11->connection();
    xcb_atom_t selection = XCB_ATOM_PRIMARY;
    if (mode == QClipboard::Clipboard) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, 9, "CLIPBOARD"), nullptr), &std::free);
        if (!atom)
            return std::nullopt;
        selection = atom->atom;
    }
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(xcb, xcb_get_selection_owner(xcb, selection), nullptr), &std::free);
    if (!owner)
        return std::nullopt;
    const xcb_setup_t *setup = xcb_get_setup(xcb);
    return owner->owner != XCB_WINDOW_NONE && (owner->owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

} // namespace

ClipboardSnapshot ClipboardSnapshot::take(QClipboard *clipboard, QClipboard::Mode mode)
{
    ClipboardSnapshot snapshot;
    // A long text this application serves is kept from memory: read back through the X
    // server, Qt would wait 50 ms between its pieces on this thread.
    if (mode == QClipboard::Clipboard) {
        if (const std::optional<QByteArray> served = ClipboardTextServer::instance().servedText()) {
            snapshot.values.append({QStringLiteral("text/plain"), *served});
            return snapshot;
        }
    }
    // Reading another program's formats runs a small event loop; the owner may change
    // meanwhile and Qt then drops the object it handed out.
    QPointer<const QMimeData> data = clipboard->mimeData(mode);
    if (!data)
        return snapshot;
    const QStringList formats = data->formats();
    for (const QString &format : formats) {
        if (!data)
            break;
        // Qt's own name for "some image": the owner's image formats are among the others,
        // and given back this would make Qt offer every image format it can write, empty.
        if (format == QLatin1String("application/x-qt-image"))
            continue;
        const QByteArray bytes = data->data(format);
        if (!bytes.isNull())
            snapshot.values.append({format, bytes});
    }
    return snapshot;
}

void ClipboardSnapshot::restore(QClipboard *clipboard, QClipboard::Mode mode) const
{
    if (values.isEmpty()) {
        clipboard->clear(mode);
        return;
    }
    // A long text goes back to the server that keeps the event loop free while it is read.
    if (mode == QClipboard::Clipboard && values.size() == 1 && values.first().first == QLatin1String("text/plain")
        && ClipboardTextServer::serveLongText(values.first().second))
        return;
    auto *data = new QMimeData;
    for (const auto &[format, bytes] : values)
        data->setData(format, bytes);
    clipboard->setMimeData(data, mode);
}

PasteSelections::PasteSelections(QClipboard *clipboard, QObject *parent) : QObject(parent), m_clipboard(clipboard)
{
    connect(clipboard, &QClipboard::changed, this, &PasteSelections::noteChange);
}

void PasteSelections::noteChange(QClipboard::Mode mode)
{
    // Qt reports every new owner of a selection, and also the exit of a former owner long
    // after it lost the selection; only a change that took the written text away counts.
    for (Lent &lent : m_lent) {
        if (lent.mode == mode && !stillHoldsWrittenText(lent))
            lent.changed = true;
    }
}

bool PasteSelections::stillHoldsWrittenText(const Lent &lent) const
{
    return lent.written && ownsSelection(lent.mode) && m_clipboard->mimeData(lent.mode) == lent.written;
}

QList<QClipboard::Mode> PasteSelections::modes() const
{
    if (m_clipboard->supportsSelection())
        return {QClipboard::Clipboard, QClipboard::Selection};
    return {QClipboard::Clipboard};
}

bool PasteSelections::write(const QString &text)
{
    m_lent.clear();
    m_restored = false;
    for (QClipboard::Mode mode : modes())
        m_lent.append(Lent{mode, ClipboardSnapshot::take(m_clipboard, mode)});
    bool written = true;
    for (Lent &lent : m_lent) {
        auto *data = new QMimeData;
        data->setText(text);
        lent.written = data;
        m_clipboard->setMimeData(data, lent.mode);
        written = written && stillHoldsWrittenText(lent);
    }
    if (!written) {
        for (const Lent &lent : std::as_const(m_lent))
            lent.snapshot.restore(m_clipboard, lent.mode);
        m_restored = true;
    }
    return written;
}

bool PasteSelections::ownsSelection(QClipboard::Mode mode) const
{
    // Without X11 the clipboard lives in this process: nobody else can own it.
    return x11OwnsSelection(mode).value_or(true);
}

bool PasteSelections::changedSinceWritten(QClipboard::Mode mode) const
{
    for (const Lent &lent : m_lent) {
        if (lent.mode == mode)
            return lent.changed || !stillHoldsWrittenText(lent);
    }
    return false;
}

bool PasteSelections::changedSinceWritten() const
{
    for (const Lent &lent : m_lent) {
        if (changedSinceWritten(lent.mode))
            return true;
    }
    return false;
}

void PasteSelections::restore()
{
    if (m_restored)
        return;
    m_restored = true;
    for (const Lent &lent : std::as_const(m_lent)) {
        if (!changedSinceWritten(lent.mode))
            lent.snapshot.restore(m_clipboard, lent.mode);
    }
}

} // namespace lumora
