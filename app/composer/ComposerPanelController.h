// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"
#include "agents/QuickTaskCLIInstallationAvailability.h"
#include "agents/QuickTaskPreset.h"
#include "agents/QuickTaskPresetSettings.h"
#include "agents/QuickTaskSourceContext.h"
#include "agents/ScratchAttachment.h"
#include "lumora/ComposerRequest.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace lumora {

class AttachmentStripView;
class ComposerPanel;
class ComposerPanelControllerDelegate;
class ComposerTextView;
class ControlActionDispatcher;
class MovableBackgroundView;
class PanelDecorationView;
class PanelHostView;
class ScratchComposerAvailabilityOverlayView;

// Controls one floating composer panel. An editor composer (made with a request) edits the
// text of an editor request; a quick-task composer (made without one) collects a prompt and
// attachments for a quick task. The mode is fixed for the controller's life. The controller
// reports Submit and Cancel to its delegate and never closes its own panel after a decision;
// a panel closed by any other means than the delegate counts as cancelled.
//
// The panel is exactly as tall as its text (one line up to 32, then the text scrolls); the
// user sets only the width, and the bottom edge stays where it was placed or moved to, so
// the panel grows upwards. Main thread only.
class ComposerPanelController final : public QObject {
    Q_OBJECT
public:
    // Whether a quick-task composer may be used (its assistant program and preset checked).
    struct ScratchComposerAvailability {
        enum class Kind { Ready, Unavailable, Checking };
        Kind kind = Kind::Checking;
        QString version;
        QString title;
        QString detail;

        static ScratchComposerAvailability ready(const QString &version) { return {Kind::Ready, version, {}, {}}; }
        static ScratchComposerAvailability unavailable(const QString &title, const QString &detail)
        {
            return {Kind::Unavailable, {}, title, detail};
        }
        static ScratchComposerAvailability checking() { return {}; }
        bool operator==(const ScratchComposerAvailability &) const = default;
    };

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

    // Layout constants (logical pixels).
    static constexpr qreal minTextHeight = 24;
    static constexpr qreal initialPanelWidth = 520;
    static constexpr qreal minPanelWidth = 360;
    static constexpr qreal maxPanelWidth = 1100;
    static constexpr qreal footerHeight = 22;
    static constexpr qreal horizontalPadding = 8;
    static constexpr qreal topPadding = 8;
    static constexpr qreal bottomPadding = 8;
    static constexpr qreal interSectionSpacing = 8;
    static constexpr qreal attachmentTopSpacing = 5;
    static constexpr qreal headerSpacing = 6;
    static constexpr int maxVisibleLines = 32;
    static constexpr qreal panelCornerRadius = 10;
    static constexpr qreal voicePromptButtonWidth = 28;

    ComposerPanelController(const std::optional<ComposerRequest> &request, const QString &initialText,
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
    const std::optional<ComposerRequest> &request() const { return m_request; }
    const std::optional<QuickTaskSourceContext> &scratchSourceContext() const { return m_scratchSourceContext; }
    const QList<ScratchAttachment> &scratchAttachments() const { return m_scratchAttachments; }
    bool isEditorComposer() const { return m_request.has_value(); }
    // The panel; nullptr once it is gone.
    ComposerPanel *window() const;
    QString text() const;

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

    // --- State shared with the attachment, preset and dictation parts ---
    bool isReady() const;
    ScratchComposerAvailability scratchComposerAvailability() const { return m_scratchComposerAvailability; }
    bool isVoicePromptAvailable() const;
    ComposerTextView *textView() const { return m_textView; }
    QPushButton *submitButton() const { return m_submitButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *voicePromptButton() const { return m_voicePromptButton; }

    // --- Attachments: pills in a quick-task composer, typed paths in an editor composer ---
    // The drop targets that can report a file drag over them.
    enum class AttachmentDropHighlightSource { PanelSurface, AttachmentStrip };

    // The attachment part of a paste: true when handled here (files, or an image, also one
    // whose import failed), false when the caller should paste plain text.
    bool handleAttachmentPaste();
    // Adds dropped or pasted files as attachments (a ready quick-task composer only).
    void appendAttachments(const QList<QUrl> &urls);
    // Types the files' paths into the text at the selection, one per line.
    void insertPastedFilePaths(const QList<QUrl> &urls);
    // Replaces the selection with the text and puts the caret after it.
    void insertPromptSnippet(const QString &snippet);
    void removeAttachment(const QUuid &id);
    // The folder attachments that the current backend cannot take.
    QList<ScratchAttachment> unsupportedDirectoryAttachments() const;
    void presentUnsupportedDirectoryAttachmentAlert(int count);
    bool isShowingUnsupportedDirectoryAttachmentAlert() const { return m_isShowingUnsupportedDirectoryAttachmentAlert; }
    void applySubmitButtonState();
    void setAttachmentDropTargetHighlighted(bool highlighted, AttachmentDropHighlightSource source);
    void updateAttachmentLayout();
    AttachmentStripView *attachmentStripView() const { return m_attachmentStripView; }
    const QSet<QString> &ownedManagedAttachmentPaths() const { return m_ownedManagedAttachmentPaths; }

    // --- Preset choice and assistant availability (quick-task composers) ---
    std::optional<QuickTaskPreset> selectedQuickTaskPreset() const;
    void selectQuickTaskPreset(int index);
    void quickTaskPresetChanged();
    void applyQuickTaskPresetPopUpButtonState();
    // Checks the assistant program in the background; shows "checking" meanwhile when asked.
    void refreshScratchComposerAvailability(bool showCheckingState);
    ScratchComposerAvailability resolvedScratchComposerAvailability(const QuickTaskCLIInstallationAvailability &availability,
                                                                    QuickTaskCLIBackend backend) const;
    void applyScratchComposerAvailabilityState();
    QComboBox *quickTaskPresetPopUpButton() const { return m_quickTaskPresetPopUpButton; }
    const QuickTaskPresetSettings &quickTaskPresetSettings() const { return m_quickTaskPresetSettings; }
    bool isScratchComposerAvailabilityCheckRunning() const { return m_isAvailabilityCheckRunning; }

private:
    void configureAttachmentViews();
    void installAttachmentCallbacks();
    void configureQuickTaskPresetPopUpButton();
    bool isPillMode() const;
    void clearAttachmentDropHighlight();
    void cancelScratchComposerAvailabilityCheck();

    void createPanel();
    void configureViews(const QString &initialText);
    void configureTextView(const QString &initialText);
    void configureButtons();
    void installCallbacks();
    void layoutViews();

    bool hasUsableScratchPreset() const;
    void plainTextPaste();
    void applyVoicePromptButtonsState();
    void updateWindowActivityState(bool isActive);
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
    qreal titleHeight() const;
    qreal topSectionHeight() const;
    qreal attachmentSectionHeight() const;
    bool showsAttachmentStrip() const;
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
    PanelHostView *m_panelHostView = nullptr;
    MovableBackgroundView *m_visualEffectView = nullptr;
    PanelDecorationView *m_surfaceDecorationView = nullptr;
    ControlActionDispatcher *m_controlActionDispatcher = nullptr;
    QLabel *m_headerTitleField = nullptr;
    ComposerTextView *m_textView = nullptr;
    AttachmentStripView *m_attachmentStripView = nullptr; // quick-task composers only
    QComboBox *m_quickTaskPresetPopUpButton = nullptr;    // quick-task composers only
    ScratchComposerAvailabilityOverlayView *m_scratchAvailabilityOverlayView = nullptr;
    QPushButton *m_voicePromptButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_submitButton = nullptr;
    QWidget *m_footerView = nullptr;
    QHBoxLayout *m_footerLayout = nullptr;

    QList<ScratchAttachment> m_scratchAttachments;
    QSet<QString> m_ownedManagedAttachmentPaths;
    QuickTaskPresetSettings m_quickTaskPresetSettings;
    std::optional<LayoutMetrics> m_lastAppliedLayoutMetrics;
    std::optional<qreal> m_automaticHeightAnchorY;
    ScratchComposerAvailability m_scratchComposerAvailability;
    QSet<AttachmentDropHighlightSource> m_activeAttachmentDropHighlightSources;
    bool m_isShowingUnsupportedDirectoryAttachmentAlert = false;
    bool m_hasPerformedInitialScratchAvailabilityRefresh = false;
    // Each check carries the number it started with; a result whose number is no longer
    // current was cancelled and is dropped.
    quint64 m_availabilityCheckGeneration = 0;
    bool m_isAvailabilityCheckRunning = false;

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
