// SPDX-License-Identifier: MIT
#pragma once

#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "lumora/Async.h"

#include <QObject>
#include <QStringList>

#include <functional>

namespace lumora::test {

// Stands in for the shell behind a composer opened for a terminal window: records what it
// would deliver or cancel, and closes the composer as the shell does.
class TerminalShell final : public QObject, public ComposerPanelControllerDelegate {
public:
    QStringList delivered;
    int cancellations = 0;
    std::function<void(ComposerPanelController *)> closed;
    // How long a delivery takes: it ends once this settles (at once when unset).
    std::function<QFuture<void>()> delivery;

    void composerPanelControllerDidSubmit(ComposerPanelController *, const QString &, const QList<ScratchAttachment> &,
                                          const std::optional<QuickTaskPreset> &,
                                          const std::optional<ComposerRequest> &) override
    {
    }
    QFuture<void> submitRemoteTerminalText(const QString &text, ComposerPanelController *panel,
                                           const ComposerRequest &) override
    {
        delivered.append(text);
        if (!delivery) {
            closed(panel);
            return async::ready();
        }
        return async::andThen(delivery(), this, [this, panel] { closed(panel); });
    }
    void composerPanelControllerDidCancel(ComposerPanelController *panel,
                                          const std::optional<ComposerRequest> &) override
    {
        ++cancellations;
        closed(panel);
    }
};

} // namespace lumora::test
