// SPDX-License-Identifier: MIT
#include "composer/ComposerPanel.h"

#include "platform/hotkeys/ShortcutStore.h"
#include "platform/x11/CompositingManager.h"
#include "common/ShortcutNames.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>

namespace lumora {

namespace {

// Modifiers that make a key a different combination. Qt has no Caps Lock modifier, so a
// shortcut keeps working with Caps Lock on, as Linux desktops expect.
Qt::KeyboardModifiers significantModifiers(const QKeyEvent &event)
{
    return event.modifiers() & Qt::KeyboardModifierMask;
}

bool matchesShortcut(const ShortcutName &name, const QKeyEvent &event)
{
    const std::optional<QKeyCombination> assigned = ShortcutStore::standard().shortcut(name);
    return assigned && *assigned == ShortcutStore::combination(event);
}

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

} // namespace

ComposerPanel::ComposerPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Key presses go to the focused control first; the panel sees them beforehand through
    // an application filter that only acts on events aimed at this window.
    qApp->installEventFilter(this);
    // With a compositing manager the rounded corners are painted and blend with what lies
    // beneath; without one a translucent window would show black there, so the window is
    // cut to shape instead.
    if (CompositingManager::isRunning())
        setAttribute(Qt::WA_TranslucentBackground);
}

ComposerPanel::~ComposerPanel()
{
    qApp->removeEventFilter(this);
}

bool ComposerPanel::performKeyEquivalent(const QKeyEvent &event)
{
    if (event.type() != QEvent::KeyPress)
        return false;
    const Qt::KeyboardModifiers modifiers = significantModifiers(event);

    if (event.key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        if (onEscape)
            onEscape();
        return true;
    }
    // Qt reports the key that the current layout produces, so this is the "V" key of any
    // layout rather than a fixed key position.
    if (event.key() == Qt::Key_V && modifiers == Qt::ControlModifier) {
        if (onPaste && onPaste())
            return true;
        if (onPlainTextPaste)
            onPlainTextPaste();
        return true;
    }
    if (isModifierKey(event.key()))
        return false;
    if (matchesShortcut(ShortcutNames::toggleVoicePrompt(), event)) {
        if (onVoicePromptToggle)
            onVoicePromptToggle();
        return true;
    }
    if (onPresetSelection) {
        const QList<ShortcutName> &names = ShortcutNames::quickTaskPresetSelectionNames();
        for (int index = 0; index < names.size(); ++index) {
            if (matchesShortcut(names.at(index), event)) {
                onPresetSelection(index);
                return true;
            }
        }
    }
    return false;
}

void ComposerPanel::paste()
{
    if (onPaste && onPaste())
        return;
    if (onPlainTextPaste)
        onPlainTextPaste();
}

bool ComposerPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (widget->window() != this)
        return false;
    return performKeyEquivalent(*static_cast<QKeyEvent *>(event));
}

bool ComposerPanel::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (onDidBecomeKey)
            onDidBecomeKey();
        break;
    case QEvent::WindowDeactivate:
        if (onDidResignKey)
            onDidResignKey();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ComposerPanel::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (onWillClose)
        onWillClose();
}

void ComposerPanel::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (onDidMove)
        onDidMove();
}

void ComposerPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (onDidResize)
        onDidResize();
}

} // namespace lumora
