// SPDX-License-Identifier: MIT
#include "composer/ComposerPanel.h"

#include "common/AppMetadata.h"
#include "common/ShortcutNames.h"
#include "composer/AttachmentStripView.h"
#include "composer/ComposerLayout.h"
#include "composer/ComposerTextView.h"
#include "composer/MovableBackgroundView.h"
#include "composer/PanelDecorationView.h"
#include "composer/PanelHostView.h"
#include "composer/ScratchComposerAvailabilityOverlayView.h"
#include "composer/ScreenSpace.h"
#include "composer/VoicePromptIcons.h"
#include "composer/VoicePromptWaveformOverlayView.h"
#include "composer/WindowMoveSpacerView.h"
#include "platform/hotkeys/ShortcutStore.h"
#include "platform/x11/CompositingManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <cmath>

namespace lumora {

using namespace ComposerLayout;

namespace {

// Pixel sizes for the composer's text, footer buttons and title; the text size also sets the font
// whose line height the controller's height pass measures.
constexpr int textPixelSize = 13;
constexpr int buttonPixelSize = 11;
constexpr int titlePixelSize = 12;
// At 22 it matches footerHeight, so the preset pop-up fills the footer row exactly like the
// buttons beside it.
constexpr int popUpHeight = 22;
constexpr int popUpMinimumWidth = 220;
constexpr int popUpPixelSize = 11;

// Modifiers that make a key a different combination. Qt has no Caps Lock modifier, so a
// shortcut keeps working with Caps Lock on, as Linux desktops expect.
Qt::KeyboardModifiers significantModifiers(const QKeyEvent &event)
{
    return event.modifiers() & Qt::KeyboardModifierMask;
}

bool matchesShortcut(const ShortcutName &name, const QKeyEvent &event)
{
    // The store is asked on every key press, so a newly assigned shortcut applies at once; an
    // unassigned name gives no combination and never matches.
    const std::optional<QKeyCombination> assigned = ShortcutStore::standard().shortcut(name);
    return assigned && *assigned == ShortcutStore::combination(event);
}

QFont composerTextFont()
{
    // A fixed-width system font at 13 pixels; buildTextView sets it on the document too, so a
    // fresh document with this default font measures lines the same way.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(textPixelSize);
    font.setWeight(QFont::Normal);
    return font;
}

QColor secondaryLabelColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    // The window text colour at 55% opacity, used for the title while the panel is not the active
    // window.
    color.setAlphaF(0.55f);
    return color;
}

QPushButton *makeSmallButton(const QString &title, QWidget *parent)
{
    // Footer buttons take no focus, so clicking one leaves the caret in the text, and are not
    // auto-default, so Return stays with the editor.
    auto *button = new QPushButton(title, parent);
    QFont font = button->font();
    font.setPixelSize(buttonPixelSize);
    button->setFont(font);
    button->setFixedHeight(int(footerHeight));
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    return button;
}

} // namespace

ComposerPanel::ComposerPanel(Mode mode, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_mode(mode)
{
    // Key presses go to the focused control first; the panel sees them beforehand through
    // an application filter that only acts on events aimed at this window.
    qApp->installEventFilter(this);
    // With a compositing manager the rounded corners are painted and blend with what lies
    // beneath; without one a translucent window would show black there, so the window is
    // cut to shape instead.
    if (CompositingManager::isRunning())
        setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(AppMetadata::displayName());
    // The minimum height depends on the mode: 70 for an editor composer, 98 for a quick-task
    // composer; the width stays between 360 and 1100.
    setMinimumSize(int(minPanelWidth), int(isEditor() ? minimumEditorPanelHeight : minimumQuickTaskPanelHeight));
    setMaximumSize(int(maxPanelWidth), int(unboundedPanelHeight));
    buildControls();
}

ComposerPanel::~ComposerPanel()
{
    qApp->removeEventFilter(this);
}

// ---------------------------------------------------------------------------------------------
// Controls

void ComposerPanel::buildControls()
{
    // Both views share the 10-pixel corner radius, so the painted surface and the window's shape
    // agree.
    m_hostView = new PanelHostView(panelCornerRadius, this);
    m_backgroundView = new MovableBackgroundView(panelCornerRadius);
    m_hostView->setContent(m_backgroundView);
    // First child of the background, so every control lies above it.
    m_decorationView = new PanelDecorationView(m_backgroundView);

    if (!isEditor()) {
        m_titleField = new QLabel(QStringLiteral("Quick Tasks"), m_backgroundView);
        QFont font = m_titleField->font();
        font.setPixelSize(titlePixelSize);
        font.setWeight(QFont::DemiBold);
        m_titleField->setFont(font);
        m_titleField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

    buildTextView();

    // Starts hidden; setReady shows it and raises it above the text when the composer is not
    // ready.
    m_availabilityOverlayView = new ScratchComposerAvailabilityOverlayView(m_backgroundView);
    m_availabilityOverlayView->hide();

    buildFooter();

    // Over everything while dictating, except the voice button above it.
    m_waveformOverlayView = new VoicePromptWaveformOverlayView(m_backgroundView);

    // Created after the footer and the waveform overlay: a later sibling stacks above earlier
    // ones, which is what keeps this button clickable while dictating.
    m_voicePromptButton = makeSmallButton(QString(), m_backgroundView);
    m_voicePromptButton->setFixedSize(int(voicePromptButtonWidth), int(footerHeight));
    m_voicePromptButton->setIcon(
        VoicePromptIcons::microphone(m_voicePromptButton->palette().color(QPalette::ButtonText)));
    m_voicePromptButton->setIconSize(QSize(14, 14));
    connect(m_voicePromptButton, &QPushButton::clicked, this, &ComposerPanel::voicePromptRequested);

    // An editor composer never has a strip, so m_attachmentStripView stays nullptr and every use
    // of it checks the mode first.
    if (!isEditor())
        m_attachmentStripView = new AttachmentStripView(m_backgroundView);

    // The panel starts drawn as inactive until a WindowActivate event arrives; this layout pass
    // uses the current size, and resizeEvent lays out again after each change.
    setWindowActive(false);
    layoutControls();
}

void ComposerPanel::buildTextView()
{
    m_textView = new ComposerTextView(m_backgroundView);
    // The editor's own Paste command takes the same road as Ctrl+V on the panel.
    m_textView->onAttachmentPaste = [this] { return onPaste && onPaste(); };
    m_textView->onPlainTextPaste = [this] { Q_EMIT plainTextPasteRequested(); };
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setUndoRedoEnabled(true);
    m_textView->setTabChangesFocus(false);
    // The text wraps at the editor's width, less the scroll bar that the owner's height pass
    // shows or hides.
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // No background of its own: the panel's surface shows through.
    m_textView->viewport()->setAutoFillBackground(false);
    QPalette palette = m_textView->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    // The base is transparent, so the text takes the window text colour to stay readable on the
    // panel's surface.
    palette.setColor(QPalette::Text, palette.color(QPalette::WindowText));
    m_textView->setPalette(palette);

    const QFont font = composerTextFont();
    m_textView->setFont(font);
    m_textView->document()->setDefaultFont(font);
    // A zero margin puts the first line at the view's edge and matches the margin the controller's
    // line-height probe uses.
    m_textView->document()->setDocumentMargin(0);
    m_textView->setMinimumHeight(0);
}

void ComposerPanel::buildFooter()
{
    m_footerView = new QWidget(m_backgroundView);
    m_footerLayout = new QHBoxLayout(m_footerView);
    m_footerLayout->setContentsMargins(0, 0, 0, 0);
    m_footerLayout->setSpacing(8);
    if (!isEditor())
        buildPresetPopUpButton();
    // Stretch 1 lets the spacer take all free width, pushing Cancel and Submit to the right edge.
    m_footerLayout->addWidget(new WindowMoveSpacerView(m_footerView), 1);

    m_cancelButton = makeSmallButton(QStringLiteral("Ctrl+."), m_footerView);
    m_cancelButton->setToolTip(QStringLiteral("Cancel"));
    connect(m_cancelButton, &QPushButton::clicked, this, &ComposerPanel::cancelRequested);

    m_submitButton = makeSmallButton(QStringLiteral("Ctrl+\u21A9"), m_footerView);
    m_submitButton->setToolTip(QStringLiteral("Submit"));
    connect(m_submitButton, &QPushButton::clicked, this, &ComposerPanel::submitRequested);

    m_footerLayout->addWidget(m_cancelButton);
    m_footerLayout->addWidget(m_submitButton);
}

void ComposerPanel::buildPresetPopUpButton()
{
    m_presetPopUpButton = new QComboBox(m_footerView);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(popUpPixelSize);
    m_presetPopUpButton->setFont(font);
    m_presetPopUpButton->setFixedHeight(popUpHeight);
    m_presetPopUpButton->setMinimumWidth(popUpMinimumWidth);
    // The width follows the longest preset name but never drops below 220 pixels; the fixed policy
    // stops the layout from stretching it.
    m_presetPopUpButton->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_presetPopUpButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_presetPopUpButton->setFocusPolicy(Qt::NoFocus);
    // Each entry carries the index of its preset.
    connect(m_presetPopUpButton, &QComboBox::activated, this, [this] {
        // An entry without data gives an invalid variant and emits nothing.
        const QVariant index = m_presetPopUpButton->currentData();
        if (index.isValid())
            Q_EMIT presetSelected(index.toInt());
    });
    // At the footer's start, left of the move spacer.
    m_footerLayout->addWidget(m_presetPopUpButton);
}

void ComposerPanel::setReady(bool ready)
{
    m_isReady = ready;
    // An editor composer only records the flag: it has no overlay, strip, pop-up or title to
    // switch.
    if (isEditor())
        return;
    m_availabilityOverlayView->setVisible(!ready);
    if (!ready)
        m_availabilityOverlayView->raise();
    // Read-only and without focus, the hidden text cannot receive keys typed while the notice
    // shows.
    m_textView->setReadOnly(!ready);
    if (!ready && m_textView->hasFocus())
        m_textView->clearFocus();
    // The text stays where it is, unseen under the notice.
    m_textView->setVisible(ready);
    m_attachmentStripView->setVisible(ready);
    m_presetPopUpButton->setVisible(ready);
    m_submitButton->setVisible(ready);
    m_voicePromptButton->setVisible(ready);
}

void ComposerPanel::setWindowActive(bool active)
{
    m_decorationView->setWindowActive(active);
    if (m_titleField) {
        QPalette palette = m_titleField->palette();
        palette.setColor(QPalette::WindowText,
                         active ? this->palette().color(QPalette::WindowText) : secondaryLabelColor(this->palette()));
        m_titleField->setPalette(palette);
    }
}

// ---------------------------------------------------------------------------------------------
// Layout

qreal ComposerPanel::titleHeight() const
{
    if (!m_titleField)
        return 0;
    // At least 22 pixels, rounded up so fractional font metrics never shrink the header.
    return qMax(minimumTitleHeight, std::ceil(qreal(m_titleField->sizeHint().height())));
}

qreal ComposerPanel::topSectionHeight() const
{
    if (isEditor())
        return topPadding;
    // For a quick-task composer with a 22-pixel title this is 22 + 6 + 8 = 36.
    return titleHeight() + headerSpacing + topPadding;
}

bool ComposerPanel::showsAttachmentStrip() const
{
    return !isEditor() && m_isReady;
}

qreal ComposerPanel::attachmentSectionHeight() const
{
    if (isEditor())
        return interSectionSpacing;
    if (!m_isReady)
        return unavailableAttachmentSectionHeight;
    // Before the panel has a width, measuring falls back to 344, which is the text width of a
    // panel at its minimum 360 pixels (360 − 2 × 8).
    const qreal measuringWidth = qMax(width() - 2 * horizontalPadding, fallbackQuickTaskTextWidth);
    // The strip's own height plus 5 above it and 8 below it, towards the footer.
    return m_attachmentStripView->heightForWidth(int(measuringWidth)) + attachmentTopSpacing + interSectionSpacing;
}

// The controls sit at fixed distances from the background's edges; only the text's height
// and the attachment strip vary.
void ComposerPanel::layoutControls()
{
    // A resize can arrive while buildControls is still running; the voice button is the last
    // control created before the first layout, so its absence means the controls are incomplete.
    if (!m_voicePromptButton)
        return; // still building
    const QSize size = this->size();
    const qreal width = size.width();
    const qreal height = size.height();
    m_hostView->setGeometry(QRect(QPoint(0, 0), size));
    m_backgroundView->setGeometry(QRect(QPoint(0, 0), size));
    m_decorationView->setGeometry(QRect(QPoint(0, 0), size));
    m_waveformOverlayView->setGeometry(QRect(QPoint(0, 0), size));

    // The footer hugs the bottom: for a panel 120 high its top is 120 − 8 − 22 = 90.
    const QRectF footer(horizontalPadding, height - bottomPadding - footerHeight, width - 2 * horizontalPadding,
                        footerHeight);
    m_footerView->setGeometry(footer.toRect());

    // The voice button sits at the top right: at width 520 it spans x 484 to 512, y 8 to 30.
    const QRectF voice(width - horizontalPadding - voicePromptButtonWidth, topPadding, voicePromptButtonWidth,
                       footerHeight);
    m_voicePromptButton->setGeometry(voice.toRect());

    qreal textTop = topPadding;
    if (m_titleField) {
        const qreal title = titleHeight();
        // The title is centred on the voice button's row.
        const qreal titleTop = minY(voice) + (footerHeight - title) / 2;
        const qreal titleWidth = qMax<qreal>(0, minX(voice) - horizontalPadding - horizontalPadding);
        m_titleField->setGeometry(QRectF(horizontalPadding, titleTop, titleWidth, title).toRect());
        textTop = topPadding + title + headerSpacing;
    }
    // The editor composer's text stops 8 pixels left of the voice button (476 at width 520); a
    // quick-task composer's text runs to 512, since its button sits in the title row.
    const qreal textRight = isEditor() ? minX(voice) - interSectionSpacing : width - horizontalPadding;

    qreal textBottom = minY(footer) - interSectionSpacing;
    if (showsAttachmentStrip()) {
        // The strip's height is its section less the 5 and 8 pixels of spacing; it sits 8 above
        // the footer, and the text ends 5 above the strip.
        const qreal stripHeight = attachmentSectionHeight() - attachmentTopSpacing - interSectionSpacing;
        const QRectF strip(horizontalPadding, minY(footer) - interSectionSpacing - stripHeight,
                           width - 2 * horizontalPadding, stripHeight);
        m_attachmentStripView->setGeometry(strip.toRect());
        textBottom = minY(strip) - attachmentTopSpacing;
    }
    // Clamped at zero so a panel squeezed below its sections' heights gives the text an empty
    // rectangle rather than a negative one.
    m_textView->setGeometry(
        QRectF(horizontalPadding, textTop, textRight - horizontalPadding, qMax<qreal>(0, textBottom - textTop))
            .toRect());
    // The notice covers the whole area from the text's top to the footer, including where the
    // strip would be.
    m_availabilityOverlayView->setGeometry(
        QRectF(horizontalPadding, textTop, width - 2 * horizontalPadding, minY(footer) - textTop).toRect());
}

// ---------------------------------------------------------------------------------------------
// Keys and window events

bool ComposerPanel::performKeyEquivalent(const QKeyEvent &event)
{
    if (event.type() != QEvent::KeyPress)
        return false;
    const Qt::KeyboardModifiers modifiers = significantModifiers(event);

    if (event.key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        Q_EMIT escapePressed();
        return true;
    }
    // Qt reports the key that the current layout produces, so this is the "V" key of any
    // layout rather than a fixed key position.
    if (event.key() == Qt::Key_V && modifiers == Qt::ControlModifier) {
        paste();
        return true;
    }
    // Submit and Cancel act at once (a button's own shortcut would first show the press for a
    // tenth of a second).
    if (event.key() == Qt::Key_Return && modifiers == Qt::ControlModifier) {
        Q_EMIT submitRequested();
        return true;
    }
    if (event.key() == Qt::Key_Period && modifiers == Qt::ControlModifier) {
        Q_EMIT cancelRequested();
        return true;
    }
    // A press of Ctrl or Shift alone never reaches the shortcut store, so it cannot match an
    // assignment.
    if (ShortcutStore::isModifierKey(event.key()))
        return false;
    if (matchesShortcut(ShortcutNames::toggleVoicePrompt(), event)) {
        Q_EMIT voicePromptRequested();
        return true;
    }
    // The preset shortcuts belong to quick-task composers; an editor composer lets them pass.
    if (!isEditor()) {
        const QList<ShortcutName> &names = ShortcutNames::quickTaskPresetSelectionNames();
        // A name's position in the list is the preset index emitted, so the first preset shortcut
        // selects preset 0.
        for (int index = 0; index < names.size(); ++index) {
            if (matchesShortcut(names.at(index), event)) {
                Q_EMIT presetSelected(index);
                return true;
            }
        }
    }
    return false;
}

void ComposerPanel::paste()
{
    // The owner gets the first say; with no handler, or when it declines, the clipboard goes in as
    // plain text.
    if (onPaste && onPaste())
        return;
    Q_EMIT plainTextPasteRequested();
}

bool ComposerPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The filter is application-wide, so it sees key presses for every window and skips anything
    // that is not a widget.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    // Key presses aimed at other windows pass untouched.
    if (widget->window() != this)
        return false;
    // Returning true consumes the press, so the focused control never sees a combination the panel
    // acted on.
    return performKeyEquivalent(*static_cast<QKeyEvent *>(event));
}

bool ComposerPanel::event(QEvent *event)
{
    switch (event->type()) {
    // The signal goes out before the base class handles the event; the default case leaves other
    // events alone.
    case QEvent::WindowActivate: Q_EMIT activated(); break;
    case QEvent::WindowDeactivate: Q_EMIT deactivated(); break;
    default: break;
    }
    return QWidget::event(event);
}

void ComposerPanel::closeEvent(QCloseEvent *event)
{
    // The close is always accepted; the owner learns of it through closing.
    event->accept();
    Q_EMIT closing();
}

void ComposerPanel::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    Q_EMIT moved();
}

void ComposerPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Controls are laid out before resized is emitted, so listeners measure against the new
    // layout.
    layoutControls();
    Q_EMIT resized();
}

QMessageBox *ComposerPanel::presentSheet(const QString &text, const QString &informativeText)
{
    auto *sheet = new QMessageBox(QMessageBox::Information, QString(), text, QMessageBox::Ok, this);
    sheet->setInformativeText(informativeText);
    // Deleted on close, so the returned pointer is only good until the user dismisses the sheet;
    // open() returns at once and blocks this panel alone.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    return sheet;
}

} // namespace lumora
