// SPDX-License-Identifier: MIT
#include "composer/ComposerPanelController.h"

#include "composer/ComposerAttachments.h"
#include "composer/ComposerLayout.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "composer/ComposerTextView.h"
#include "composer/ComposerVoiceDictation.h"
#include "composer/ExactText.h"
#include "composer/MovableBackgroundView.h"
#include "composer/PanelDecorationView.h"
#include "composer/QuickTaskPresetChooser.h"
#include "composer/ScratchWindowFrameStore.h"
#include "composer/ScreenSpace.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <cmath>
#include <limits>

namespace lumora {

using namespace ComposerLayout;

namespace {

// Without a font the visible maximum falls back to this height.
constexpr qreal heightWithoutFont = 640;

} // namespace

ComposerPanelController::ComposerPanelController(const std::optional<ComposerRequest> &request,
                                                 const ChunkedText &initialText,
                                                 const QList<ScratchAttachment> &initialAttachments,
                                                 const std::optional<QuickTaskSourceContext> &scratchSourceContext,
                                                 QObject *parent)
    : QObject(parent), m_syncIdentifier(QUuid::createUuid()),
      m_request(request ? std::optional(request->withoutText()) : std::nullopt)
{
    if (!m_request)
        m_scratchSourceContext = scratchSourceContext;
    m_panel = new ComposerPanel(isEditorComposer() ? ComposerPanel::Mode::Editor : ComposerPanel::Mode::QuickTask);
    ScreenSpace::setFrame(m_panel, QRectF(0, 0, initialPanelWidth, initialPanelHeight));
    if (!isEditorComposer())
        m_presetChooser = new QuickTaskPresetChooser(m_panel, this);
    m_attachments = new ComposerAttachments(m_panel, m_presetChooser, initialAttachments, this);
    m_dictation = new ComposerVoiceDictation(m_panel, m_presetChooser, m_request, this);

    // The text is laid out at the width it will have: the scroll bar is decided and the
    // editor takes its size before the text goes in (a paragraph is laid out as it arrives).
    m_panel->layoutControls();
    if (likelyScrolls(initialText.length()))
        m_panel->textView()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_panel->textView()->takeSizeNow();
    m_text = new ExactText(m_panel->textView(), this);
    setText(initialText);
    applyVoicePromptButtonsState();
    connectPanel();
    if (m_presetChooser) {
        m_presetChooser->applyQuickTaskPresetPopUpButtonState();
        m_presetChooser->applyScratchComposerAvailabilityState();
    }
    recalculateHeight();
    // The caret starts after the text, ready to continue it, and the editor shows the end.
    // Showing the caret lays out the paragraphs that fill the editor above it, so the editor
    // takes its final size first; and it finds the caret by laying out every paragraph from
    // its top one to the caret's (up to two screens of them), so it scrolls to the end first.
    m_panel->textView()->takeSizeNow();
    QScrollBar *scroller = m_panel->textView()->verticalScrollBar();
    scroller->setValue(scroller->maximum());
    m_panel->textView()->moveCursor(QTextCursor::End);
}

ComposerPanelController::~ComposerPanelController()
{
    if (m_panel) {
        // The panel may be inside one of its own event handlers (a delegate that drops the
        // controller while the panel closes), so it goes on the next turn.
        m_panel->hide();
        m_panel->deleteLater();
    }
}

void ComposerPanelController::connectPanel()
{
    ComposerPanel *panel = m_panel;
    connect(panel, &ComposerPanel::submitRequested, this, &ComposerPanelController::submitPressed);
    connect(panel, &ComposerPanel::cancelRequested, this, &ComposerPanelController::cancelPressed);
    connect(panel, &ComposerPanel::escapePressed, this, &ComposerPanelController::handleEscapePressed);
    connect(panel, &ComposerPanel::plainTextPasteRequested, this, &ComposerPanelController::plainTextPaste);
    connect(panel, &ComposerPanel::voicePromptRequested, m_dictation, &ComposerVoiceDictation::voicePromptPressed);
    connect(m_dictation, &ComposerVoiceDictation::draftInserted, this, [this] {
        scheduleHeightRecalculation();
        scheduleInsertionPointReveal();
    });
    connect(panel, &ComposerPanel::activated, this, &ComposerPanelController::windowDidBecomeKey);
    connect(panel, &ComposerPanel::deactivated, this, &ComposerPanelController::windowDidResignKey);
    connect(panel, &ComposerPanel::moved, this, &ComposerPanelController::windowDidMove);
    connect(panel, &ComposerPanel::resized, this, &ComposerPanelController::windowDidResize);
    connect(panel, &ComposerPanel::closing, this, &ComposerPanelController::windowWillClose);
    connect(panel->textView(), &QPlainTextEdit::textChanged, this,
            &ComposerPanelController::scheduleHeightRecalculation);

    connect(m_attachments, &ComposerAttachments::layoutChanged, this,
            &ComposerPanelController::attachmentLayoutChanged);
    connect(m_attachments, &ComposerAttachments::textInserted, this, [this] {
        scheduleHeightRecalculation();
        scheduleInsertionPointReveal();
    });
    if (m_presetChooser) {
        connect(m_presetChooser, &QuickTaskPresetChooser::availabilityChanged, this,
                &ComposerPanelController::availabilityChanged);
        connect(m_presetChooser, &QuickTaskPresetChooser::presetChosen, m_attachments,
                &ComposerAttachments::applySubmitButtonState);
    }

    // The background's callbacks may outlive this controller by a turn of the event loop.
    QPointer<ComposerPanelController> self(this);
    MovableBackgroundView *background = panel->backgroundView();
    background->onBackgroundInteraction = [self] {
        if (self && self->isReady())
            self->textView()->setFocus(Qt::MouseFocusReason);
    };
    background->onResizeDragBegan = [self](Qt::Edge edge, const QPoint &pointer) {
        if (self)
            self->resizeDragBegan(edge, pointer);
    };
    background->onResizeDragMoved = [self](const QPoint &pointer) {
        if (self)
            self->resizeDragMoved(pointer);
    };
    background->onResizeDragEnded = [self] {
        if (self)
            self->resizeDragEnded();
    };
}

// ---------------------------------------------------------------------------------------------
// Delegate and state

ComposerPanelControllerDelegate *ComposerPanelController::composerDelegate() const
{
    // A delegate that is a QObject is held weakly: once it is destroyed it is gone here too.
    if (m_delegateIsObject && m_delegateObject.isNull())
        return nullptr;
    return m_delegate;
}

void ComposerPanelController::setComposerDelegate(ComposerPanelControllerDelegate *delegate)
{
    m_delegate = delegate;
    m_delegateObject = dynamic_cast<QObject *>(delegate);
    m_delegateIsObject = m_delegateObject != nullptr;
}

ComposerPanel *ComposerPanelController::window() const
{
    return m_panel.data();
}

ComposerTextView *ComposerPanelController::textView() const
{
    return m_panel->textView();
}

QPushButton *ComposerPanelController::submitButton() const
{
    return m_panel->submitButton();
}

QPushButton *ComposerPanelController::cancelButton() const
{
    return m_panel->cancelButton();
}

QPushButton *ComposerPanelController::voicePromptButton() const
{
    return m_panel->voicePromptButton();
}

QString ComposerPanelController::text() const
{
    return m_text->text();
}

void ComposerPanelController::setText(const ChunkedText &text)
{
    textView()->prepareFor(text);
    m_text->setText(text);
}

LumoraTextSelection ComposerPanelController::selection() const
{
    const QTextCursor cursor = textView()->textCursor();
    const qsizetype start = m_text->offsetInText(cursor.selectionStart());
    return {start, m_text->offsetInText(cursor.selectionEnd()) - start};
}

void ComposerPanelController::setSelection(const LumoraTextSelection &selection)
{
    QTextCursor cursor = textView()->textCursor();
    cursor.setPosition(m_text->documentPosition(selection.location));
    cursor.setPosition(m_text->documentPosition(selection.location + selection.length), QTextCursor::KeepAnchor);
    textView()->setTextCursor(cursor);
}

const QList<ScratchAttachment> &ComposerPanelController::scratchAttachments() const
{
    return m_attachments->scratchAttachments();
}

bool ComposerPanelController::isReady() const
{
    return !m_presetChooser || m_presetChooser->isReady();
}

bool ComposerPanelController::isVoicePromptAvailable() const
{
    return m_dictation->isVoicePromptAvailable();
}

void ComposerPanelController::applyVoicePromptButtonsState()
{
    m_dictation->applyVoicePromptButtonsState();
}

void ComposerPanelController::availabilityChanged()
{
    m_attachments->applyAvailability();
    applyVoicePromptButtonsState();
}

void ComposerPanelController::attachmentLayoutChanged()
{
    if (!m_panel)
        return;
    m_panel->setMinimumSize(int(minPanelWidth), int(minimumWindowHeight()));
    m_panel->layoutControls();
    scheduleHeightRecalculation();
}

void ComposerPanelController::discardManagedImportedAttachments()
{
    m_attachments->discardManagedImportedAttachments();
}

// ---------------------------------------------------------------------------------------------
// Showing, placing, closing

void ComposerPanelController::showWindow()
{
    if (!m_panel)
        return;
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    m_panel->setWindowActive(m_panel->isActiveWindow());
    if (isReady())
        textView()->setFocus(Qt::OtherFocusReason);
    scheduleHeightRecalculation();
    if (m_presetChooser && !m_hasPerformedInitialScratchAvailabilityRefresh) {
        m_hasPerformedInitialScratchAvailabilityRefresh = true;
        m_presetChooser->refreshScratchComposerAvailability(false);
    }
}

void ComposerPanelController::completeInitialPlacement()
{
    if (!m_panel)
        return;
    m_automaticHeightAnchorY = minY(ScreenSpace::frame(m_panel));
    m_isFramePersistenceEnabled = true;
    saveFrameIfEnabled();
}

void ComposerPanelController::close()
{
    if (m_panel)
        m_panel->close();
}

void ComposerPanelController::saveFrameIfEnabled()
{
    if (isEditorComposer() || !m_isFramePersistenceEnabled || !m_panel)
        return;
    ScratchWindowFrameStore::save(ScreenSpace::frame(m_panel));
}

void ComposerPanelController::windowWillClose()
{
    m_dictation->cancel();
    if (m_presetChooser)
        m_presetChooser->cancelScratchComposerAvailabilityCheck();
    saveFrameIfEnabled();
    if (m_isProgrammaticClose) {
        m_isProgrammaticClose = false;
        return;
    }
    // Closed by the window manager or anything else but the delegate: counts as cancelled.
    if (ComposerPanelControllerDelegate *delegate = composerDelegate())
        delegate->composerPanelControllerDidCancel(this, m_request);
}

void ComposerPanelController::windowDidBecomeKey()
{
    m_panel->setWindowActive(true);
    applyVoicePromptButtonsState();
    if (m_presetChooser) {
        // Settings may have changed in the preferences meanwhile.
        m_presetChooser->reloadSettings();
        m_presetChooser->refreshScratchComposerAvailability(false);
    }
}

void ComposerPanelController::windowDidResignKey()
{
    m_panel->setWindowActive(false);
    applyVoicePromptButtonsState();
}

// ---------------------------------------------------------------------------------------------
// Decisions

void ComposerPanelController::submitPressed()
{
    if (const qsizetype folders = m_attachments->unsupportedDirectoryAttachments().size(); folders > 0) {
        m_attachments->presentUnsupportedDirectoryAttachmentAlert(int(folders));
        return;
    }
    if (!isReady()) {
        QApplication::beep();
        return;
    }
    ComposerPanelControllerDelegate *delegate = composerDelegate();
    if (!delegate)
        return;
    const std::optional<QuickTaskPreset> preset =
        m_presetChooser ? m_presetChooser->selectedQuickTaskPreset() : std::nullopt;
    // The text goes as typed; the delegate decides what an empty or blank text means. It is read
    // from the document as the delegate takes it, not copied whole first.
    delegate->composerPanelControllerDidSubmitText(this, m_text->pieces(), scratchAttachments(), preset, m_request);
}

void ComposerPanelController::cancelPressed()
{
    m_dictation->cancel();
    if (ComposerPanelControllerDelegate *delegate = composerDelegate())
        delegate->composerPanelControllerDidCancel(this, m_request);
}

void ComposerPanelController::handleEscapePressed()
{
    // While recording, Escape ends the recording and drafts, even when the dictation shortcut
    // would beep; while drafting, it stops the rewrite and keeps the transcript (an assistant
    // that does not answer must not cost the dictation); otherwise it cancels dictation and
    // the composer.
    if (m_dictation->isRecording()) {
        QTimer::singleShot(0, m_dictation, &ComposerVoiceDictation::handleVoicePromptPressed);
        return;
    }
    if (m_dictation->isDrafting()) {
        m_dictation->stopDrafting();
        return;
    }
    cancelPressed();
}

void ComposerPanelController::plainTextPaste()
{
    if (!isReady()) {
        QApplication::beep();
        return;
    }
    textView()->setFocus(Qt::OtherFocusReason);
    textView()->pastePlainText();
    scheduleHeightRecalculation();
    scheduleInsertionPointReveal();
}

// ---------------------------------------------------------------------------------------------
// Automatic height

qreal ComposerPanelController::layoutWidth() const
{
    return layoutWidth(textView()->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn);
}

qreal ComposerPanelController::layoutWidth(bool withScroller) const
{
    const qreal editorInset = isEditorComposer() ? editorVoiceButtonInset : 0;
    qreal width = 0;
    if (m_panel) {
        // The text view's width as the layout gives it for the panel's current width, less a
        // scroll bar when one is shown.
        width = m_panel->width() - 2 * horizontalPadding - editorInset;
        if (withScroller)
            width -= textView()->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, textView());
        width = std::floor(width);
    }
    if (width > 0)
        return width;
    const qreal fallback = isEditorComposer() ? fallbackEditorTextWidth : fallbackQuickTaskTextWidth;
    const qreal panelContent = m_panel ? m_panel->width() - 2 * horizontalPadding : fallbackPanelContentWidth;
    return qMax(fallback, panelContent - editorInset);
}

qreal ComposerPanelController::measuredContentTextHeight() const
{
    if (!m_panel)
        return minTextHeight;
    return measuredTextHeight(layoutWidth(), std::numeric_limits<qreal>::infinity());
}

qreal ComposerPanelController::measuredTextHeight(qreal width, qreal limit) const
{
    const qreal used = textView()->textHeight(width, limit - 2 * ComposerTextView::verticalInset);
    return qMax(minTextHeight, std::ceil(used + 2 * ComposerTextView::verticalInset));
}

qreal ComposerPanelController::maximumVisibleTextHeight() const
{
    if (!m_panel)
        return heightWithoutFont;
    // The height of one line as a fresh layout reports it for the editor's font.
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(textView()->document()->defaultFont());
    const qreal lineHeight = std::ceil(probe.documentLayout()->documentSize().height());
    return qMax(minTextHeight, lineHeight * maxVisibleLines + 2 * ComposerTextView::verticalInset);
}

qreal ComposerPanelController::minimumWindowHeight() const
{
    return m_panel->topSectionHeight() + minTextHeight + m_panel->attachmentSectionHeight() + footerHeight
        + bottomPadding;
}

// More paragraphs than the visible lines by half: the text scrolls whatever the width (each
// paragraph takes a line at least, and a laid-out line is never shorter than two thirds of the
// rounded-up line height the maximum counts with).
bool ComposerPanelController::surelyScrolls() const
{
    return textView()->document()->blockCount() > maxVisibleLines * 3 / 2;
}

// A guess from the length alone, made before the text is loaded, so that a big text is laid
// out once, at the width that leaves room for the scroll bar: more characters than the visible
// lines of the widest panel hold. The height pass after the load decides; a wrong guess costs
// only a second layout of what is shown.
bool ComposerPanelController::likelyScrolls(qsizetype length) const
{
    const qreal advance = QFontMetricsF(textView()->document()->defaultFont()).averageCharWidth();
    return advance > 0 && length > maxVisibleLines * (maxPanelWidth / advance);
}

// The text is measured only as far as the visible maximum: a taller text scrolls, and how
// much taller is of no use to the panel, so a change never lays out more than a screenful.
ComposerPanelController::LayoutMetrics ComposerPanelController::computeLayoutMetrics() const
{
    const qreal maximum = maximumVisibleTextHeight();
    LayoutMetrics metrics;
    if (surelyScrolls()) {
        metrics.showsVerticalScroller = true;
    } else {
        // Measured at the width that goes with the scroll bar as it is now; if that decides
        // otherwise, once more at the other width.
        bool scrolls = textView()->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
        qreal measured = measuredTextHeight(layoutWidth(scrolls), maximum);
        if ((maximum < measured) != scrolls) {
            scrolls = !scrolls;
            measured = measuredTextHeight(layoutWidth(scrolls), maximum);
        }
        metrics.contentHeight = measured;
        metrics.showsVerticalScroller = maximum < measured;
    }
    // Taller than shown, and not measured further.
    if (metrics.showsVerticalScroller)
        metrics.contentHeight = std::numeric_limits<qreal>::infinity();
    metrics.visibleHeight = metrics.showsVerticalScroller ? maximum : metrics.contentHeight;
    metrics.contentWidth = layoutWidth(metrics.showsVerticalScroller);
    metrics.totalHeight = metrics.visibleHeight + m_panel->topSectionHeight() + m_panel->attachmentSectionHeight()
        + footerHeight + bottomPadding;
    return metrics;
}

void ComposerPanelController::recalculateHeight()
{
    if (!m_panel)
        return;
    const LayoutMetrics metrics = computeLayoutMetrics();
    if (m_lastAppliedLayoutMetrics == metrics)
        return;
    applyLayoutMetrics(metrics);
    m_lastAppliedLayoutMetrics = metrics;
}

void ComposerPanelController::applyLayoutMetrics(const LayoutMetrics &metrics)
{
    // The editor wraps at its own width, which the panel's layout gives it.
    textView()->setVerticalScrollBarPolicy(metrics.showsVerticalScroller ? Qt::ScrollBarAlwaysOn
                                                                         : Qt::ScrollBarAlwaysOff);
    m_panel->layoutControls();

    const QRectF frame = ScreenSpace::frame(m_panel);
    const qreal anchor = m_automaticHeightAnchorY.value_or(minY(frame));
    if (frame.height() == metrics.totalHeight)
        return;
    m_isApplyingAutomaticFrame = true;
    m_panel->setMinimumSize(int(minPanelWidth), int(minimumWindowHeight()));
    m_automaticHeightAnchorY = anchor;
    // The origin is the bottom edge in y-up space, so the bottom stays and the top moves.
    ScreenSpace::setFrame(m_panel, QRectF(minX(frame), anchor, frame.width(), metrics.totalHeight));
    m_panel->layoutControls();
    QPointer<ComposerPanelController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_isApplyingAutomaticFrame = false;
    });
}

void ComposerPanelController::scheduleHeightRecalculation()
{
    recalculateHeight();
    QTimer::singleShot(0, this, &ComposerPanelController::recalculateHeight);
}

void ComposerPanelController::scheduleInsertionPointReveal()
{
    revealInsertionPoint();
    QTimer::singleShot(0, this, &ComposerPanelController::revealInsertionPoint);
}

void ComposerPanelController::revealInsertionPoint()
{
    textView()->setFocus(Qt::OtherFocusReason);
    textView()->ensureCursorVisible();
}

// ---------------------------------------------------------------------------------------------
// Moving and resizing

void ComposerPanelController::windowDidResize()
{
    saveFrameIfEnabled();
    if (!m_isApplyingAutomaticFrame)
        scheduleHeightRecalculation();
}

void ComposerPanelController::windowDidMove()
{
    if (!m_isApplyingAutomaticFrame)
        m_automaticHeightAnchorY = m_panel ? std::optional(minY(ScreenSpace::frame(m_panel))) : std::nullopt;
    saveFrameIfEnabled();
}

void ComposerPanelController::resizeDragBegan(Qt::Edge edge, const QPoint &globalPosition)
{
    if (!m_panel)
        return;
    m_isPerformingLiveResize = true;
    m_resizeEdge = edge;
    m_resizeStartFrame = ScreenSpace::frame(m_panel);
    m_resizeStartPointer = globalPosition;
}

void ComposerPanelController::resizeDragMoved(const QPoint &globalPosition)
{
    if (!m_isPerformingLiveResize || !m_panel)
        return;
    const qreal delta = globalPosition.x() - m_resizeStartPointer.x();
    const qreal proposed =
        m_resizeEdge == Qt::LeftEdge ? m_resizeStartFrame.width() - delta : m_resizeStartFrame.width() + delta;
    // Only the width follows the pointer; the height follows from the text.
    const qreal width = qBound(minPanelWidth, proposed, maxPanelWidth);
    const QRectF current = ScreenSpace::frame(m_panel);
    const qreal x = m_resizeEdge == Qt::LeftEdge ? maxX(m_resizeStartFrame) - width : minX(m_resizeStartFrame);
    ScreenSpace::setFrame(m_panel, QRectF(x, minY(current), width, current.height()));
}

void ComposerPanelController::resizeDragEnded()
{
    if (!m_isPerformingLiveResize)
        return;
    m_isPerformingLiveResize = false;
    saveFrameIfEnabled();
}

} // namespace lumora
