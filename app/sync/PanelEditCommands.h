// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/LumoraPanelEditCommand.h"
#include "lumora/LumoraPanelSession.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

class ComposerPanelController;
class PanelPublisher;
class RemoteAttachmentImport;
struct SyncPass;

// Carries out the phone's edits of open composers: text, selection and files, then a submit
// to the composer's terminal or a cancel when asked. Of several edits by one phone of one
// panel the newest wins; an edit based on a revision that the panel has left behind is
// refused when the panel's text or files changed meanwhile. Each edit is written back as
// accepted or rejected with the revision it made and what the phone is told.
class PanelEditCommands final {
public:
    PanelEditCommands(PanelPublisher &panels, RemoteAttachmentImport &attachments)
        : m_panels(panels), m_attachments(attachments)
    {
    }

    QFuture<void> handlePending(const SyncPass &pass, const QList<ComposerPanelController *> &openPanels);

    // Per panel and phone ("<panel UUID>:<device>"), the id of the edit that wins: the greatest
    // sequence, then the latest request; the first met on a tie.
    static QMap<QString, QUuid> latestCommandIDsBySequenceKey(const QList<LumoraPanelEditCommand> &commands);
    static QString sequenceKey(const LumoraPanelEditCommand &command);

    // Unpaired: nothing is remembered.
    void clear() { m_lastAppliedSequenceByPanelDevice.clear(); }

private:
    using Panels = QHash<QUuid, QPointer<ComposerPanelController>>;

    QFuture<void> handle(const SyncPass &pass, const LumoraPanelEditCommand &command, const Panels &panels,
                         const QMap<QString, QUuid> &winners);
    QFuture<void> apply(const SyncPass &pass, const LumoraPanelEditCommand &command,
                        QPointer<ComposerPanelController> panel);
    QFuture<void> applyEdit(const SyncPass &pass, const LumoraPanelEditCommand &command,
                            QPointer<ComposerPanelController> panel, const LumoraPanelSession &current);
    QFuture<void> resolve(const SyncPass &pass, LumoraPanelEditCommand command, std::optional<qint64> appliedRevision,
                          LumoraPanelEditCommandState state, const std::optional<QString> &message);

    PanelPublisher &m_panels;
    RemoteAttachmentImport &m_attachments;
    QHash<QString, qint64> m_lastAppliedSequenceByPanelDevice;
};

} // namespace lumora
