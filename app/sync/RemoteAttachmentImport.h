// SPDX-License-Identifier: MIT
#pragma once

#include "agents/ScratchAttachment.h"

#include "lumora/LumoraRemoteAttachment.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>

namespace lumora {

struct SyncPass;

// The files a phone command names, received from the relay and imported as managed copies:
// each is downloaded once while paired and its copy handed on again while it exists.
class RemoteAttachmentImport final {
public:
    // The copies in the order given; the first failure ends it (copies made before it are
    // kept for later). `panelID` notes which panel asked for them.
    QFuture<QList<ScratchAttachment>> import(const SyncPass &pass, const QList<LumoraRemoteAttachment> &attachments,
                                             const std::optional<QUuid> &panelID);
    // Unpaired: nothing is remembered (the copies stay on disk).
    void clear();

private:
    QHash<QUuid, QSet<QUuid>> m_importedIDsByPanelID;
    QHash<QUuid, ScratchAttachment> m_importedByID;
};

} // namespace lumora
