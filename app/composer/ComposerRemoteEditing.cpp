// SPDX-License-Identifier: MIT
#include "composer/ComposerRemoteEditing.h"

#include "composer/ComposerAttachments.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "composer/ComposerTextView.h"

#include "lumora/Async.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QSignalBlocker>

#include <algorithm>

namespace lumora {

namespace {

QString submitMessage(RemotePanelSubmitError::Case kind)
{
    // NotAllowed gets its own message. Unavailable, and any other value, falls through to the
    // general one.
    switch (kind) {
    case RemotePanelSubmitError::Case::NotAllowed:
        return QStringLiteral("This panel cannot be submitted back to Terminal from iPhone.");
    case RemotePanelSubmitError::Case::Unavailable: break;
    }
    return QStringLiteral("The panel cannot be submitted right now.");
}

// The last named component of a path ("a/b/" gives "b").
QString lastComponent(const QString &path)
{
    // Trailing slashes are dropped first so that QFileInfo sees a name: "a/b/" becomes "a/b" and
    // gives "b". A lone "/" keeps its slash and gives an empty name, which callers replace.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return QFileInfo(trimmed).fileName();
}

} // namespace

RemotePanelSubmitError::RemotePanelSubmitError(Case kind) : Error(submitMessage(kind)), m_kind(kind) {}

QString ComposerRemoteEditing::syncTitle() const
{
    // A terminal composer takes precedence even when it has a request file. The file's name is
    // used only when it is not empty.
    if (m_controller.allowsRemoteTerminalSubmit())
        return QStringLiteral("Terminal");
    if (const auto &request = m_controller.request()) {
        if (request->filePath) {
            const QString name = lastComponent(*request->filePath);
            if (!name.isEmpty())
                return name;
        }
        return QStringLiteral("Editor");
    }
    return QStringLiteral("Quick Task");
}

QString ComposerRemoteEditing::text() const
{
    return m_controller.text();
}

LumoraTextSelection ComposerRemoteEditing::selection() const
{
    return m_controller.selection();
}

LumoraRemoteAttachment ComposerRemoteEditing::remoteAttachment(const ScratchAttachment &attachment,
                                                               const QDateTime &createdAt)
{
    // One database, built on first use, serves every call.
    static const QMimeDatabase mimeTypes;
    const QString name = lastComponent(attachment.path);
    LumoraRemoteAttachment remote;
    remote.id = attachment.id;
    // The display name falls back to the whole path when no name could be taken from it.
    remote.displayName = name.isEmpty() ? attachment.path : name;
    remote.filename = name;
    const QFileInfo info(attachment.path);
    // An existing file is typed by its content and name, a missing one by its extension only. The
    // generic default type leaves the content type unset.
    const QMimeType type = info.exists() ? mimeTypes.mimeTypeForFile(info)
                                         : mimeTypes.mimeTypeForFile(attachment.path, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault())
        remote.contentTypeIdentifier = type.name();
    // The size is set only for an existing regular file; a directory or a missing path leaves it
    // unset.
    if (info.exists() && info.isFile())
        remote.byteCount = info.size();
    remote.isImage = attachment.isImage();
    remote.createdAt = createdAt;
    return remote;
}

void ComposerRemoteEditing::appendManagedRemoteAttachments(const QList<ScratchAttachment> &copies)
{
    m_controller.attachments()->appendManagedCopies(copies);
    // The strip grows with the new files, so the panel height is recomputed.
    m_controller.scheduleHeightRecalculation();
}

LumoraTextSelection ComposerRemoteEditing::clampedSelection(const std::optional<LumoraTextSelection> &selection,
                                                            qint64 length)
{
    // Clamping before adding keeps the end inside the text. With length 10, location 8 and length
    // 5 give {8, 2}, and a location of -3 becomes 0.
    if (!selection)
        return {length, 0};
    // Compared before anything is added: a location and length near the 64-bit limit must
    // not wrap around into the text.
    const qint64 location = std::clamp<qint64>(selection->location, 0, length);
    const qint64 extent = std::clamp<qint64>(selection->length, 0, length - location);
    return {location, extent};
}

void ComposerRemoteEditing::applyRemoteEdit(const QString &text, const std::optional<LumoraTextSelection> &selection)
{
    if (text == m_controller.text())
        return;
    {
        // Not the user's typing: no text-change notification (loading also starts a new undo
        // history, so the phone's text is not an edit to undo).
        const QSignalBlocker blocker(m_controller.textView());
        m_controller.setText(text);
    }
    // The phone counts in the text as it is, CR LF as two units.
    m_controller.setSelection(clampedSelection(selection, text.size()));
    m_controller.scheduleHeightRecalculation();
}

QFuture<void> ComposerRemoteEditing::submitForRemotePanelEdit()
{
    using Case = RemotePanelSubmitError::Case;
    // The checks run in this order, so a composer without terminal submit always gets NotAllowed,
    // even when it is also not ready.
    if (!m_controller.allowsRemoteTerminalSubmit())
        return async::failed<void>(RemotePanelSubmitError(Case::NotAllowed));
    // Any unsupported directory attachment blocks the submit as Unavailable.
    if (!m_controller.isReady() || !m_controller.attachments()->unsupportedDirectoryAttachments().isEmpty())
        return async::failed<void>(RemotePanelSubmitError(Case::Unavailable));
    ComposerPanelControllerDelegate *delegate = m_controller.composerDelegate();
    const auto &request = m_controller.request();
    // Only an editor composer has a terminal window to deliver into.
    if (!delegate || !request)
        return async::failed<void>(RemotePanelSubmitError(Case::Unavailable));
    // A synchronous throw from the delegate becomes a failed future, so callers receive failures
    // only through the future.
    try {
        return delegate->submitRemoteTerminalText(m_controller.text(), &m_controller, *request);
    } catch (...) {
        async::Promise<void> promise;
        promise.fail(std::current_exception());
        return promise.future();
    }
}

void ComposerRemoteEditing::cancelForRemotePanelEdit()
{
    // Unlike submit, cancel reports a refusal by throwing, because it completes synchronously.
    if (!m_controller.allowsRemoteTerminalSubmit())
        throw RemotePanelSubmitError(RemotePanelSubmitError::Case::NotAllowed);
    m_controller.cancelPressed();
}

} // namespace lumora
