// SPDX-License-Identifier: MIT
#pragma once

#include "agents/ScratchAttachment.h"

#include "lumora/Errors.h"
#include "lumora/LumoraRemoteAttachment.h"
#include "lumora/LumoraTextSelection.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

namespace lumora {

class ComposerPanelController;

// Why the phone could not submit or cancel a composer; the message goes back to the phone.
class RemotePanelSubmitError final : public Error {
public:
    enum class Case { NotAllowed, Unavailable };
    explicit RemotePanelSubmitError(Case kind);
    Case kind() const { return m_kind; }

private:
    Case m_kind;
};

// What a composer offers the phone: its title, its attachments described for the relay, a
// text edited on the phone, files received from the phone, and submit and cancel on the
// phone's behalf. Submit and cancel are allowed only for a composer opened for a terminal
// window (allowsRemoteTerminalSubmit). A light view over the controller; main thread only.
class ComposerRemoteEditing final {
public:
    explicit ComposerRemoteEditing(ComposerPanelController &controller) : m_controller(controller) {}

    // "Terminal" for a composer of a terminal window; else the request file's name; else
    // "Quick Task" or "Editor".
    QString syncTitle() const;
    // The composer's text and its selection in UTF-16 units of that text.
    QString text() const;
    LumoraTextSelection selection() const;
    // The file described, never read: name, type, size; no relay record and no checksum.
    static LumoraRemoteAttachment remoteAttachment(const ScratchAttachment &attachment, const QDateTime &createdAt);

    // Managed copies received from the phone join a quick-task composer's attachments (an
    // editor composer ignores them); the composer deletes them when it is discarded.
    void appendManagedRemoteAttachments(const QList<ScratchAttachment> &copies);
    // A text edited on the phone replaces the composer's text, unless it is the same text (then
    // nothing changes, not even the selection). The selection, in UTF-16 units of that text,
    // is brought into it.
    void applyRemoteEdit(const QString &text, const std::optional<LumoraTextSelection> &selection);
    // The selection the phone asked for, within a text of `length` UTF-16 units: negative
    // values count as 0, whatever lies past the end is cut; none puts the caret at the end.
    static LumoraTextSelection clampedSelection(const std::optional<LumoraTextSelection> &selection, qint64 length);

    // Delivers the text into the composer's terminal window through its delegate, which closes
    // the composer. Fails with RemotePanelSubmitError, or with the delivery's error.
    QFuture<void> submitForRemotePanelEdit();
    // Cancels the composer as its Cancel button does; throws RemotePanelSubmitError (NotAllowed).
    void cancelForRemotePanelEdit();

private:
    ComposerPanelController &m_controller;
};

} // namespace lumora
