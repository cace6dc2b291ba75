// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskPreset.h"
#include "agents/ScratchAttachment.h"
#include "lumora/ComposerRequest.h"
#include "lumora/ChunkedText.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

namespace lumora {

class ComposerPanelController;

// Receives a composer's decisions. The composer never closes itself after a decision: the
// delegate acts, then sets the controller's programmatic-close flag and calls close().
// The controller holds its delegate weakly when the delegate is a QObject.
class ComposerPanelControllerDelegate {
public:
    virtual ~ComposerPanelControllerDelegate() = default;

    // Submit: the whole text as typed, the attachments, the preset chosen in the panel (none
    // in an editor composer or when nothing is chosen) and the editor request, if any (without
    // its text: the composer's text is what counts).
    virtual void composerPanelControllerDidSubmit(ComposerPanelController *controller, const QString &text,
                                                  const QList<ScratchAttachment> &attachments,
                                                  const std::optional<QuickTaskPreset> &preset,
                                                  const std::optional<ComposerRequest> &request) = 0;
    // What the composer calls: the same with the text given a piece at a time, straight from its
    // document, so that a delegate that writes it out need not hold it whole. By default the
    // text is put together for composerPanelControllerDidSubmit.
    virtual void composerPanelControllerDidSubmitText(ComposerPanelController *controller, const ChunkedText &text,
                                                      const QList<ScratchAttachment> &attachments,
                                                      const std::optional<QuickTaskPreset> &preset,
                                                      const std::optional<ComposerRequest> &request)
    {
        composerPanelControllerDidSubmit(controller, text.toString(), attachments, preset, request);
    }

    // Delivers the text into the terminal window captured for the request; fails with the
    // delivery's error.
    virtual QFuture<void> submitRemoteTerminalText(const QString &text, ComposerPanelController *controller,
                                                   const ComposerRequest &request) = 0;

    // Cancel: the Cancel button, Escape, or the panel closed by other means than the
    // delegate.
    virtual void composerPanelControllerDidCancel(ComposerPanelController *controller,
                                                  const std::optional<ComposerRequest> &request) = 0;

protected:
    ComposerPanelControllerDelegate() = default;
    ComposerPanelControllerDelegate(const ComposerPanelControllerDelegate &) = default;
    ComposerPanelControllerDelegate &operator=(const ComposerPanelControllerDelegate &) = default;
};

} // namespace lumora
