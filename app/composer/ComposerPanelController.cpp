// SPDX-License-Identifier: MIT
#include "composer/ComposerPanelController.h"

#include "agents/AppSettings.h"
#include "agents/QuickTaskModelCatalog.h"
#include "agents/ScratchAttachmentImportStore.h"
#include "composer/AttachmentStripView.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "composer/ComposerTextView.h"
#include "composer/ControlActionDispatcher.h"
#include "composer/MovableBackgroundView.h"
#include "composer/PanelDecorationView.h"
#include "composer/PanelHostView.h"
#include "composer/ScratchComposerAvailabilityOverlayView.h"
#include "composer/ScratchWindowFrameStore.h"
#include "composer/ScreenSpace.h"
#include "composer/WindowMoveSpacerView.h"
#include "common/AppMetadata.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>

#include <cmath>

namespace lumora {

namespace {

constexpr qreal unboundedPanelHeight = 10000;
constexpr qreal minimumQuickTaskPanelHeight = 98;
constexpr qreal minimumEditorPanelHeight = 70;
constexpr qreal initialPanelHeight = 120;
// Without a font the visible maximum falls back to this height.
constexpr qreal heightWithoutFont = 640;
constexpr qreal minimumTitleHeight = 22;
// Height of the attachment section of a quick-task composer that cannot be used yet: room
// for the two lines of the availability notice.
constexpr qreal unavailableAttachmentSectionHeight = 32;
// Layout widths used when the text view has no width yet.
constexpr qreal fallbackPanelContentWidth = 504;
constexpr qreal fallbackQuickTaskTextWidth = 344;
constexpr qreal fallbackEditorTextWidth = 308;
// The editor composer's voice button sits beside the text: its width and the gap to it.
constexpr qreal editorVoiceButtonInset = ComposerPanelController::voicePromptButtonWidth + 8;
constexpr int textPixelSize = 13;
constexpr int buttonPixelSize = 11;

QFont composerTextFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(textPixelSize);
    font.setWeight(QFont::Normal);
    return font;
}

QColor secondaryLabelColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}

// A small microphone drawn in the button's text colour, so the button looks the same
// whether or not an icon theme is installed.
QIcon microphoneIcon(const QColor &color)
{
    const qreal scale = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(14, 14) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(4.5, 1, 5, 8), 2.5, 2.5);
    QPen stand(color, 1.4);
    stand.setCapStyle(Qt::RoundCap);
    painter.setPen(stand);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(2.5, 3.5, 9, 8), 180 * 16, 180 * 16);
    painter.drawLine(QPointF(7, 11.5), QPointF(7, 13));
    painter.end();
    QIcon icon(pixmap);
    return icon;
}

QPushButton *makeSmallButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    QFont font = button->font();
    font.setPixelSize(buttonPixelSize);
    button->setFont(font);
    button->setFixedHeight(int(ComposerPanelController::footerHeight));
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    return button;
}

} // namespace

ComposerPanelController::ComposerPanelController(const std::optional<ComposerRequest> &request,
                                                 const QString &initialText,
                                                 const QList<ScratchAttachment> &initialAttachments,
                                                 const std::optional<QuickTaskSourceContext> &scratchSourceContext,
                                                 QObject *parent)
    : QObject(parent), m_syncIdentifier(QUuid::createUuid()), m_request(request)
{
    if (!m_request) {
        m_scratchSourceContext = scratchSourceContext;
        m_scratchAttachments = ScratchAttachment::normalized(initialAttachments);
        m_quickTaskPresetSettings = AppSettings::quickTaskPresetSettings();
    }
    createPanel();
    // A quick-task composer with a usable preset opens ready; its assistant program is
    // verified again in the background. Without one it waits for the first check.
    if (!isEditorComposer() && hasUsableScratchPreset())
        m_scratchComposerAvailability = ScratchComposerAvailability::ready(QString());
    configureViews(initialText);
    installCallbacks();
    applyQuickTaskPresetPopUpButtonState();
    applyScratchComposerAvailabilityState();
    recalculateHeight();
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

// ---------------------------------------------------------------------------------------------
// Construction

void ComposerPanelController::createPanel()
{
    m_panel = new ComposerPanel();
    m_panel->setWindowTitle(AppMetadata::displayName());
    m_panel->setMinimumSize(int(minPanelWidth), int(isEditorComposer() ? minimumEditorPanelHeight
                                                                        : minimumQuickTaskPanelHeight));
    m_panel->setMaximumSize(int(maxPanelWidth), int(unboundedPanelHeight));
    ScreenSpace::setFrame(m_panel, QRectF(0, 0, initialPanelWidth, initialPanelHeight));
    m_controlActionDispatcher = new ControlActionDispatcher(this);
}

void ComposerPanelController::configureViews(const QString &initialText)
{
    m_panelHostView = new PanelHostView(panelCornerRadius, m_panel);
    m_visualEffectView = new MovableBackgroundView(panelCornerRadius);
    m_panelHostView->setContent(m_visualEffectView);
    // First child of the background, so every control lies above it.
    m_surfaceDecorationView = new PanelDecorationView(m_visualEffectView);

    if (!isEditorComposer()) {
        m_headerTitleField = new QLabel(QStringLiteral("Quick Tasks"), m_visualEffectView);
        QFont font = m_headerTitleField->font();
        font.setPixelSize(12);
        font.setWeight(QFont::DemiBold);
        m_headerTitleField->setFont(font);
        m_headerTitleField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

    configureTextView(initialText);

    m_scratchAvailabilityOverlayView = new ScratchComposerAvailabilityOverlayView(m_visualEffectView);
    m_scratchAvailabilityOverlayView->hide();

    m_footerView = new QWidget(m_visualEffectView);
    m_footerLayout = new QHBoxLayout(m_footerView);
    m_footerLayout->setContentsMargins(0, 0, 0, 0);
    m_footerLayout->setSpacing(8);
    // Left of the spacer is the place of the preset choice of quick-task composers.
    m_footerLayout->addWidget(new WindowMoveSpacerView(m_footerView), 1);
    configureButtons();
    m_footerLayout->addWidget(m_cancelButton);
    m_footerLayout->addWidget(m_submitButton);
    configureAttachmentViews();

    applyVoicePromptButtonsState();
    updateWindowActivityState(false);
    layoutViews();
}

void ComposerPanelController::configureTextView(const QString &initialText)
{
    m_textView = new ComposerTextView(m_visualEffectView);
    QPointer<ComposerPanelController> self(this);
    m_textView->onPlainTextPaste = [self] {
        if (self)
            self->plainTextPaste();
    };
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setAutoFormatting(QTextEdit::AutoNone);
    m_textView->setUndoRedoEnabled(true);
    m_textView->setTabChangesFocus(false);
    m_textView->setLineWrapMode(QTextEdit::WidgetWidth);
    m_textView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // No background of its own: the panel's surface shows through.
    m_textView->viewport()->setAutoFillBackground(false);
    QPalette palette = m_textView->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, palette.color(QPalette::WindowText));
    m_textView->setPalette(palette);

    const QFont font = composerTextFont();
    m_textView->setFont(font);
    m_textView->document()->setDefaultFont(font);
    m_textView->document()->setDocumentMargin(0);
    m_textView->setPlainText(initialText);
    // The caret starts after the text, ready to continue it.
    m_textView->moveCursor(QTextCursor::End);
    m_textView->setMinimumHeight(0);

    connect(m_textView, &QTextEdit::textChanged, this, [this] { scheduleHeightRecalculation(); });
}

void ComposerPanelController::configureButtons()
{
    m_cancelButton = makeSmallButton(QStringLiteral("Ctrl+."), m_footerView);
    m_cancelButton->setToolTip(QStringLiteral("Cancel"));
    m_cancelButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    connect(m_cancelButton, &QPushButton::clicked, m_controlActionDispatcher,
            &ControlActionDispatcher::handleCancel);

    m_submitButton = makeSmallButton(QStringLiteral("Ctrl+\u21A9"), m_footerView);
    m_submitButton->setToolTip(QStringLiteral("Submit"));
    m_submitButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(m_submitButton, &QPushButton::clicked, m_controlActionDispatcher,
            &ControlActionDispatcher::handleSubmit);

    m_voicePromptButton = makeSmallButton(QString(), m_visualEffectView);
    m_voicePromptButton->setFixedSize(int(voicePromptButtonWidth), int(footerHeight));
    m_voicePromptButton->setIcon(microphoneIcon(m_voicePromptButton->palette().color(QPalette::ButtonText)));
    m_voicePromptButton->setIconSize(QSize(14, 14));
    connect(m_voicePromptButton, &QPushButton::clicked, m_controlActionDispatcher,
            &ControlActionDispatcher::handleVoicePrompt);
}

void ComposerPanelController::installCallbacks()
{
    QPointer<ComposerPanelController> self(this);
    auto weakly = [self](void (ComposerPanelController::*method)()) {
        return [self, method] {
            if (self)
                (self.data()->*method)();
        };
    };

    m_controlActionDispatcher->onCancel = weakly(&ComposerPanelController::cancelPressed);
    m_controlActionDispatcher->onSubmit = weakly(&ComposerPanelController::submitPressed);
    m_controlActionDispatcher->onVoicePrompt = [self] {
        if (self && !self->isVoicePromptAvailable())
            QApplication::beep();
    };

    m_panel->onEscape = weakly(&ComposerPanelController::handleEscapePressed);
    m_panel->onPlainTextPaste = weakly(&ComposerPanelController::plainTextPaste);
    m_panel->onVoicePromptToggle = m_controlActionDispatcher->onVoicePrompt;
    m_panel->onDidBecomeKey = weakly(&ComposerPanelController::windowDidBecomeKey);
    m_panel->onDidResignKey = weakly(&ComposerPanelController::windowDidResignKey);
    m_panel->onDidMove = weakly(&ComposerPanelController::windowDidMove);
    m_panel->onDidResize = weakly(&ComposerPanelController::windowDidResize);
    m_panel->onWillClose = weakly(&ComposerPanelController::windowWillClose);

    m_visualEffectView->onBackgroundInteraction = [self] {
        if (self && self->isReady())
            self->m_textView->setFocus(Qt::MouseFocusReason);
    };
    m_visualEffectView->onResizeDragBegan = [self](Qt::Edge edge, const QPoint &pointer) {
        if (self)
            self->resizeDragBegan(edge, pointer);
    };
    m_visualEffectView->onResizeDragMoved = [self](const QPoint &pointer) {
        if (self)
            self->resizeDragMoved(pointer);
    };
    m_visualEffectView->onResizeDragEnded = weakly(&ComposerPanelController::resizeDragEnded);
    installAttachmentCallbacks();
}

// The views sit at fixed distances from the background's edges; only the text's height and
// the attachment strip vary.
void ComposerPanelController::layoutViews()
{
    if (!m_panel)
        return;
    const QSize size = m_panel->size();
    const qreal width = size.width();
    const qreal height = size.height();
    m_panelHostView->setGeometry(QRect(QPoint(0, 0), size));
    m_visualEffectView->setGeometry(QRect(QPoint(0, 0), size));
    m_surfaceDecorationView->setGeometry(QRect(QPoint(0, 0), size));

    const QRectF footer(horizontalPadding, height - bottomPadding - footerHeight,
                        width - 2 * horizontalPadding, footerHeight);
    m_footerView->setGeometry(footer.toRect());

    const QRectF voice(width - horizontalPadding - voicePromptButtonWidth, topPadding,
                       voicePromptButtonWidth, footerHeight);
    m_voicePromptButton->setGeometry(voice.toRect());

    qreal textTop = topPadding;
    if (m_headerTitleField) {
        const qreal title = titleHeight();
        // The title is centred on the voice button's row.
        const qreal titleTop = minY(voice) + (footerHeight - title) / 2;
        const qreal titleWidth = qMax<qreal>(0, minX(voice) - horizontalPadding - horizontalPadding);
        m_headerTitleField->setGeometry(QRectF(horizontalPadding, titleTop, titleWidth, title).toRect());
        textTop = topPadding + title + headerSpacing;
    }
    const qreal textRight = isEditorComposer() ? minX(voice) - interSectionSpacing
                                               : width - horizontalPadding;

    qreal textBottom = minY(footer) - interSectionSpacing;
    if (showsAttachmentStrip()) {
        const qreal stripHeight = attachmentSectionHeight() - attachmentTopSpacing - interSectionSpacing;
        const QRectF strip(horizontalPadding, minY(footer) - interSectionSpacing - stripHeight,
                           width - 2 * horizontalPadding, stripHeight);
        m_attachmentStripView->setGeometry(strip.toRect());
        textBottom = minY(strip) - attachmentTopSpacing;
    }
    m_textView->setGeometry(QRectF(horizontalPadding, textTop, textRight - horizontalPadding,
                                   qMax<qreal>(0, textBottom - textTop)).toRect());
    m_scratchAvailabilityOverlayView->setGeometry(
        QRectF(horizontalPadding, textTop, width - 2 * horizontalPadding, minY(footer) - textTop).toRect());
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

QString ComposerPanelController::text() const
{
    return m_textView->toPlainText();
}

bool ComposerPanelController::isReady() const
{
    return isEditorComposer()
        || m_scratchComposerAvailability.kind == ScratchComposerAvailability::Kind::Ready;
}

bool ComposerPanelController::hasUsableScratchPreset() const
{
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    const auto models = QuickTaskModelCatalog::availableModels(backend);
    for (const QuickTaskPreset &preset : m_quickTaskPresetSettings.presets) {
        if (preset.isAvailable(models, backend))
            return true;
    }
    return false;
}

bool ComposerPanelController::isVoicePromptAvailable() const
{
    // Dictation needs a voice capture service, which this panel is not given; until one
    // exists the button stays disabled and the dictation shortcut beeps.
    return false;
}

void ComposerPanelController::applyVoicePromptButtonsState()
{
    m_voicePromptButton->setToolTip(QStringLiteral("Dictate a prompt draft"));
    m_voicePromptButton->setEnabled(isVoicePromptAvailable());
    m_voicePromptButton->setVisible(isReady());
    m_surfaceDecorationView->setShowsRecordingTint(false);
}

void ComposerPanelController::updateWindowActivityState(bool isActive)
{
    m_surfaceDecorationView->setWindowActive(isActive);
    if (m_headerTitleField) {
        QPalette palette = m_headerTitleField->palette();
        palette.setColor(QPalette::WindowText, isActive ? m_panel->palette().color(QPalette::WindowText)
                                                        : secondaryLabelColor(m_panel->palette()));
        m_headerTitleField->setPalette(palette);
    }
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
    updateWindowActivityState(m_panel->isActiveWindow());
    if (isReady())
        m_textView->setFocus(Qt::OtherFocusReason);
    scheduleHeightRecalculation();
    if (!isEditorComposer() && !m_hasPerformedInitialScratchAvailabilityRefresh) {
        m_hasPerformedInitialScratchAvailabilityRefresh = true;
        refreshScratchComposerAvailability(false);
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

void ComposerPanelController::discardManagedImportedAttachments()
{
    if (m_ownedManagedAttachmentPaths.isEmpty())
        return;
    QList<ScratchAttachment> copies;
    for (const QString &path : std::as_const(m_ownedManagedAttachmentPaths))
        copies.append({QUuid::createUuid(), ScratchAttachment::standardizedPath(path), true});
    ScratchAttachmentImportStore::cleanup(copies);
    m_scratchAttachments.removeIf([this](const ScratchAttachment &attachment) {
        return m_ownedManagedAttachmentPaths.contains(attachment.path);
    });
    m_ownedManagedAttachmentPaths.clear();
}

void ComposerPanelController::windowWillClose()
{
    cancelScratchComposerAvailabilityCheck();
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
    updateWindowActivityState(true);
    applyVoicePromptButtonsState();
    // Settings may have changed in the preferences meanwhile.
    if (!isEditorComposer()) {
        m_quickTaskPresetSettings = AppSettings::quickTaskPresetSettings();
        applyQuickTaskPresetPopUpButtonState();
        applyScratchComposerAvailabilityState();
    }
    refreshScratchComposerAvailability(false);
}

void ComposerPanelController::windowDidResignKey()
{
    updateWindowActivityState(false);
    applyVoicePromptButtonsState();
}

// ---------------------------------------------------------------------------------------------
// Decisions

void ComposerPanelController::submitPressed()
{
    if (const qsizetype folders = unsupportedDirectoryAttachments().size(); folders > 0) {
        presentUnsupportedDirectoryAttachmentAlert(int(folders));
        return;
    }
    if (!isReady()) {
        QApplication::beep();
        return;
    }
    ComposerPanelControllerDelegate *delegate = composerDelegate();
    if (!delegate)
        return;
    // The text goes as typed; the delegate decides what an empty or blank text means.
    delegate->composerPanelControllerDidSubmit(this, text(), m_scratchAttachments, selectedQuickTaskPreset(), m_request);
}

void ComposerPanelController::cancelPressed()
{
    if (ComposerPanelControllerDelegate *delegate = composerDelegate())
        delegate->composerPanelControllerDidCancel(this, m_request);
}

void ComposerPanelController::handleEscapePressed()
{
    cancelPressed();
}

void ComposerPanelController::plainTextPaste()
{
    if (!isReady()) {
        QApplication::beep();
        return;
    }
    m_textView->setFocus(Qt::OtherFocusReason);
    m_textView->pastePlainText();
    scheduleHeightRecalculation();
    scheduleInsertionPointReveal();
}

// ---------------------------------------------------------------------------------------------
// Automatic height

qreal ComposerPanelController::layoutWidth() const
{
    const qreal editorInset = isEditorComposer() ? editorVoiceButtonInset : 0;
    qreal width = 0;
    if (m_panel) {
        // The text view's width as the layout gives it for the panel's current width, less a
        // scroll bar when one is shown.
        width = m_panel->width() - 2 * horizontalPadding - editorInset;
        if (m_textView->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
            width -= m_textView->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_textView);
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
    QTextDocument *document = m_textView ? m_textView->document() : nullptr;
    if (!document || !document->documentLayout())
        return minTextHeight;
    document->setTextWidth(layoutWidth());
    const qreal used = document->documentLayout()->documentSize().height();
    return qMax(minTextHeight, std::ceil(used + 2 * ComposerTextView::verticalInset));
}

qreal ComposerPanelController::maximumVisibleTextHeight() const
{
    if (!m_textView)
        return heightWithoutFont;
    // The height of one line as a fresh layout reports it for the editor's font.
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(m_textView->document()->defaultFont());
    const qreal lineHeight = std::ceil(probe.documentLayout()->documentSize().height());
    return qMax(minTextHeight, lineHeight * maxVisibleLines + 2 * ComposerTextView::verticalInset);
}

qreal ComposerPanelController::titleHeight() const
{
    if (!m_headerTitleField)
        return 0;
    return qMax(minimumTitleHeight, std::ceil(qreal(m_headerTitleField->sizeHint().height())));
}

qreal ComposerPanelController::topSectionHeight() const
{
    if (isEditorComposer())
        return topPadding;
    return titleHeight() + headerSpacing + topPadding;
}

bool ComposerPanelController::showsAttachmentStrip() const
{
    return !isEditorComposer() && isReady() && m_attachmentStripView;
}

qreal ComposerPanelController::attachmentSectionHeight() const
{
    if (isEditorComposer())
        return interSectionSpacing;
    if (!isReady())
        return unavailableAttachmentSectionHeight;
    if (!m_attachmentStripView)
        return interSectionSpacing;
    const qreal measuringWidth = m_panel ? qMax(m_panel->width() - 2 * horizontalPadding, fallbackQuickTaskTextWidth)
                                         : fallbackPanelContentWidth;
    return m_attachmentStripView->heightForWidth(int(measuringWidth)) + attachmentTopSpacing
        + interSectionSpacing;
}

qreal ComposerPanelController::minimumWindowHeight() const
{
    const qreal top = isEditorComposer() ? topPadding + minTextHeight
                                         : titleHeight() + headerSpacing + topPadding + minTextHeight;
    return top + attachmentSectionHeight() + footerHeight + bottomPadding;
}

ComposerPanelController::LayoutMetrics ComposerPanelController::computeLayoutMetrics() const
{
    const qreal measured = measuredContentTextHeight();
    const qreal maximum = maximumVisibleTextHeight();
    const qreal visible = maximum < measured ? maximum : measured;
    LayoutMetrics metrics;
    metrics.contentHeight = measured;
    metrics.visibleHeight = visible;
    metrics.contentWidth = layoutWidth();
    metrics.totalHeight = visible + topSectionHeight() + attachmentSectionHeight() + footerHeight + bottomPadding;
    metrics.showsVerticalScroller = maximum < measured;
    return metrics;
}

void ComposerPanelController::recalculateHeight()
{
    const LayoutMetrics metrics = computeLayoutMetrics();
    if (m_lastAppliedLayoutMetrics == metrics)
        return;
    applyLayoutMetrics(metrics);
    m_lastAppliedLayoutMetrics = metrics;
}

void ComposerPanelController::applyLayoutMetrics(const LayoutMetrics &metrics)
{
    m_textView->setVerticalScrollBarPolicy(metrics.showsVerticalScroller ? Qt::ScrollBarAlwaysOn
                                                                         : Qt::ScrollBarAlwaysOff);
    m_textView->document()->setTextWidth(metrics.contentWidth);
    layoutViews();
    if (!m_panel)
        return;

    const QRectF frame = ScreenSpace::frame(m_panel);
    const qreal anchor = m_automaticHeightAnchorY.value_or(minY(frame));
    if (frame.height() == metrics.totalHeight)
        return;
    m_isApplyingAutomaticFrame = true;
    m_panel->setMinimumSize(int(minPanelWidth), int(minimumWindowHeight()));
    m_automaticHeightAnchorY = anchor;
    // The origin is the bottom edge in y-up space, so the bottom stays and the top moves.
    ScreenSpace::setFrame(m_panel, QRectF(minX(frame), anchor, frame.width(), metrics.totalHeight));
    layoutViews();
    QPointer<ComposerPanelController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_isApplyingAutomaticFrame = false;
    });
}

void ComposerPanelController::scheduleHeightRecalculation()
{
    recalculateHeight();
    QPointer<ComposerPanelController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->recalculateHeight();
    });
}

void ComposerPanelController::scheduleInsertionPointReveal()
{
    revealInsertionPoint();
    QPointer<ComposerPanelController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->revealInsertionPoint();
    });
}

void ComposerPanelController::revealInsertionPoint()
{
    m_textView->setFocus(Qt::OtherFocusReason);
    m_textView->ensureCursorVisible();
}

// ---------------------------------------------------------------------------------------------
// Moving and resizing

void ComposerPanelController::windowDidResize()
{
    layoutViews();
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
    const qreal proposed = m_resizeEdge == Qt::LeftEdge ? m_resizeStartFrame.width() - delta
                                                        : m_resizeStartFrame.width() + delta;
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
