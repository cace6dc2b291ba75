// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskPreset.h"
#include "agents/QuickTaskSourceContext.h"
#include "agents/ScratchAttachment.h"
#include "lumora/ComposerRequest.h"
#include "lumora/LumoraTextSelection.h"
#include "lumora/ChunkedText.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>

class QPushButton;

namespace lumora {

class ComposerAttachments;
class ComposerPanel;
class ComposerPanelControllerDelegate;
class ComposerTextView;
class ComposerVoiceDictation;
class ExactText;
class QuickTaskPresetChooser;

// Controls one floating composer panel. An editor composer (made with a request) edits the
// text of an editor request; a quick-task composer (made without one) collects a prompt and
// attachments for a quick task. The mode is fixed for the controller's life. The controller
// reports Submit and Cancel to its delegate and never closes its own panel after a decision;
// a panel closed by any other means than the delegate counts as cancelled.
//
// The panel (ComposerPanel) builds its own controls; the controller keeps the mode, the
// delegate, the window's behaviour and its height. The files are ComposerAttachments'; the
// preset choice and the assistant check of a quick-task composer are QuickTaskPresetChooser's;
// dictation is ComposerVoiceDictation's.
//
// The panel is exactly as tall as its text (one line up to 32, then the text scrolls); the
// user sets only the width, and the bottom edge stays where it was placed or moved to, so
// the panel grows upwards. Main thread only.
class ComposerPanelController final : public QObject {
    Q_OBJECT
public:
    // One height pass: the measured text, the part of it shown, the width it was laid out
    // for, the panel height that goes with it and whether the text scrolls.
    struct LayoutMetrics {
        qreal contentHeight = 0;
        qreal visibleHeight = 0;
        qreal contentWidth = 0;
        qreal totalHeight = 0;
        bool showsVerticalScroller = false;
        bool operator==(const LayoutMetrics &) const = default;
    };

    ComposerPanelController(const std::optional<ComposerRequest> &request, const ChunkedText &initialText,
                            const QList<ScratchAttachment> &initialAttachments,
                            const std::optional<QuickTaskSourceContext> &scratchSourceContext,
                            QObject *parent = nullptr);
    ~ComposerPanelController() override;

    // --- What the shell and the phone sync use ---
    ComposerPanelControllerDelegate *composerDelegate() const;
    void setComposerDelegate(ComposerPanelControllerDelegate *delegate);
    QUuid syncIdentifier() const { return m_syncIdentifier; }
    bool allowsRemoteTerminalSubmit() const { return m_allowsRemoteTerminalSubmit; }
    void setAllowsRemoteTerminalSubmit(bool allows) { m_allowsRemoteTerminalSubmit = allows; }
    bool isProgrammaticClose() const { return m_isProgrammaticClose; }
    void setProgrammaticClose(bool programmatic) { m_isProgrammaticClose = programmatic; }
    // The editor composer's request without its text: the document holds the text.
    const std::optional<ComposerRequest> &request() const { return m_request; }
    const std::optional<QuickTaskSourceContext> &scratchSourceContext() const { return m_scratchSourceContext; }
    const QList<ScratchAttachment> &scratchAttachments() const;
    bool isEditorComposer() const { return m_request.has_value(); }
    // The panel; nullptr once it is gone.
    ComposerPanel *window() const;
    // The text as given, with the user's changes: line endings and characters the user did not
    // touch come back unchanged.
    QString text() const;
    // Replaces the whole text (not an edit of the user's).
    void setText(const ChunkedText &text);
    // The selection in UTF-16 units of text(), where a kept CR LF counts as two.
    LumoraTextSelection selection() const;
    // Selects a range given in units of text(); it must lie within the text.
    void setSelection(const LumoraTextSelection &selection);

    // Shows the panel, focuses the text and fits the height (the bottom edge stays).
    void showWindow();
    // Called once the shell has placed and shown the panel: the bottom edge becomes the
    // anchor of automatic height changes and a quick-task panel starts remembering its frame.
    void completeInitialPlacement();
    // Closes the panel; reports a cancel unless the programmatic-close flag is set.
    void close();
    // Deletes the copies of attachments that this panel imported itself.
    void discardManagedImportedAttachments();

    // --- Decisions (buttons, keys) ---
    void submitPressed();
    void cancelPressed();
    void handleEscapePressed();

    // --- Automatic height ---
    void recalculateHeight();
    void scheduleHeightRecalculation();
    void scheduleInsertionPointReveal();
    void revealInsertionPoint();
    qreal measuredContentTextHeight() const;
    qreal maximumVisibleTextHeight() const;
    qreal minimumWindowHeight() const;
    std::optional<qreal> automaticHeightAnchorY() const { return m_automaticHeightAnchorY; }
    std::optional<LayoutMetrics> lastAppliedLayoutMetrics() const { return m_lastAppliedLayoutMetrics; }

    // --- Parts of the composer ---
    // Ready: an editor composer, or a quick-task composer whose assistant can be used.
    bool isReady() const;
    bool isVoicePromptAvailable() const;
    ComposerAttachments *attachments() const { return m_attachments; }
    ComposerVoiceDictation *dictation() const { return m_dictation; }
    // Quick-task composers only; nullptr in an editor composer.
    QuickTaskPresetChooser *presetChooser() const { return m_presetChooser; }
    ComposerTextView *textView() const;
    QPushButton *submitButton() const;
    QPushButton *cancelButton() const;
    QPushButton *voicePromptButton() const;

private:
    void connectPanel();
    void plainTextPaste();
    void applyVoicePromptButtonsState();
    void availabilityChanged();
    void attachmentLayoutChanged();
    void saveFrameIfEnabled();

    // Window events.
    void windowWillClose();
    void windowDidBecomeKey();
    void windowDidResignKey();
    void windowDidResize();
    void windowDidMove();
    void resizeDragBegan(Qt::Edge edge, const QPoint &globalPosition);
    void resizeDragMoved(const QPoint &globalPosition);
    void resizeDragEnded();

    // Height pieces.
    qreal layoutWidth() const;
    qreal layoutWidth(bool withScroller) const;
    bool surelyScrolls() const;
    bool likelyScrolls(qsizetype length) const;
    // The text's height at `width` with the editor's gaps, at least one line; measured only
    // until it passes `limit`.
    qreal measuredTextHeight(qreal width, qreal limit) const;
    LayoutMetrics computeLayoutMetrics() const;
    void applyLayoutMetrics(const LayoutMetrics &metrics);

    ComposerPanelControllerDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateObject; // set when the delegate is a QObject
    bool m_delegateIsObject = false;
    const QUuid m_syncIdentifier;
    bool m_allowsRemoteTerminalSubmit = false;
    const std::optional<ComposerRequest> m_request;
    std::optional<QuickTaskSourceContext> m_scratchSourceContext;

    QPointer<ComposerPanel> m_panel;
    QuickTaskPresetChooser *m_presetChooser = nullptr; // quick-task composers only
    ComposerAttachments *m_attachments = nullptr;
    ComposerVoiceDictation *m_dictation = nullptr;
    ExactText *m_text = nullptr;

    std::optional<LayoutMetrics> m_lastAppliedLayoutMetrics;
    std::optional<qreal> m_automaticHeightAnchorY;
    bool m_hasPerformedInitialScratchAvailabilityRefresh = false;

    bool m_isProgrammaticClose = false;
    bool m_isApplyingAutomaticFrame = false;
    bool m_isPerformingLiveResize = false;
    bool m_isFramePersistenceEnabled = false;

    // A width drag on a side edge: the edge, the frame and pointer where it started.
    Qt::Edge m_resizeEdge = Qt::RightEdge;
    QRectF m_resizeStartFrame;
    QPoint m_resizeStartPointer;
};

} // namespace lumora
