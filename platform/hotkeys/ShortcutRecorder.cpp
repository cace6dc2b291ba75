// SPDX-License-Identifier: MIT
#include "platform/hotkeys/ShortcutRecorder.h"

#include "lumora/UserDefaults.h"
#include "platform/hotkeys/GlobalHotkeyBackend.h"
#include "platform/hotkeys/ShortcutStore.h"

#include <QAction>
#include <QKeyEvent>
#include <QShortcut>

namespace lumora {

namespace {

const QString recordingText = QStringLiteral("Press shortcut");
const QString noShortcutText = QStringLiteral("Record Shortcut");

bool isPlain(const QKeyEvent &event, Qt::Key key)
{
    return event.key() == key && !(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

ShortcutRecorder::ShortcutRecorder(const ShortcutName &name, UserDefaults &defaults, QWidget *parent)
    : QPushButton(parent), m_name(name), m_defaults(defaults)
{
    // Keeps Enter in a dialog from clicking this button as the default one.
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    // Fills the label before any signal is connected, so the button shows the combination in force
    // (or the prompt to record one) from the start.
    showStored();
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_recording)
            stopRecording();
        else
            startRecording();
    });
    // Skipped while recording, so the prompt or an "in use" message is not overwritten. Keys of
    // other settings give nullopt from rawNameFromStorageKey, which never equals a name.
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (!m_recording && ShortcutStore::rawNameFromStorageKey(key) == m_name.rawName)
            showStored();
    });
}

// Clears the flag directly instead of calling stopRecording, then shows the stored value under the
// new name.
void ShortcutRecorder::setShortcutName(const ShortcutName &name)
{
    m_name = name;
    m_recording = false;
    showStored();
}

// Examples: Shift+A is refused (no Ctrl, Alt or Meta, not a function key), F5 alone is taken, and
// pressing Ctrl alone is refused because its key is Key_Control.
bool ShortcutRecorder::isAcceptable(QKeyCombination combination)
{
    const int key = combination.key();
    if (ShortcutStore::isModifierKey(key))
        return false;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return true;
    return (combination.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
}

void ShortcutRecorder::startRecording()
{
    m_recording = true;
    setText(recordingText);
}

void ShortcutRecorder::stopRecording()
{
    m_recording = false;
    showStored();
}

void ShortcutRecorder::showStored()
{
    const auto current = ShortcutStore(m_defaults).shortcut(m_name);
    setText(current ? ShortcutStore::displayText(*current) : noShortcutText);
}

bool ShortcutRecorder::event(QEvent *event)
{
    // While recording, keys that some shortcut would take come here first, except the
    // window's own: closing the window (Ctrl+W) is never a recording. Escape belongs to the
    // recording, which it ends.
    if (event->type() == QEvent::ShortcutOverride && m_recording) {
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        const QKeyCombination combination = ShortcutStore::combination(*keyEvent);
        // Accepting the override makes Qt deliver the key to keyPressEvent instead of firing a
        // shortcut. A window key ends the recording and falls through, so its shortcut acts as
        // usual.
        if (isPlain(*keyEvent, Qt::Key_Escape) || !isWindowKey(QKeySequence(combination))) {
            event->accept();
            return true;
        }
        stopRecording();
    }
    return QPushButton::event(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent *event)
{
    // Clearing works whether or not a recording is in progress.
    if (isPlain(*event, Qt::Key_Backspace) || isPlain(*event, Qt::Key_Delete)) {
        clearShortcut();
        return;
    }
    if (!m_recording) {
        // The base class handles Space, which clicks and so starts recording.
        QPushButton::keyPressEvent(event);
        return;
    }
    if (isPlain(*event, Qt::Key_Escape)) {
        stopRecording();
        return;
    }
    const QKeyCombination combination = ShortcutStore::combination(*event);
    // Bare keys are what the user types: they stay the user's, and the recording goes on.
    if (isAcceptable(combination))
        record(combination);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent *event)
{
    // Leaving the button (Tab, a click elsewhere) ends the recording so it never stays in the
    // prompt state unseen.
    if (m_recording)
        stopRecording();
    QPushButton::focusOutEvent(event);
}

void ShortcutRecorder::record(QKeyCombination combination)
{
    ShortcutStore store(m_defaults);
    // Re-recording the combination already in force only ends the recording. Probing it would
    // report InUse, because the probe's separate client is refused what this process holds.
    if (store.shortcut(m_name) == combination) {
        stopRecording();
        return;
    }
    // A combination another program holds never reaches this one's grab, nor a composer
    // window: storing it would give the user a shortcut that does nothing.
    switch (GlobalHotkeyBackend::probe(combination)) {
    case GlobalHotkeyBackend::GrabResult::Grabbed: break;
    // In both refusal cases m_recording stays true, so the user can press another combination
    // right away.
    case GlobalHotkeyBackend::GrabResult::InUse:
        setText(ShortcutStore::displayText(combination) + QStringLiteral(" is in use"));
        return;
    case GlobalHotkeyBackend::GrabResult::Unsupported:
        setText(ShortcutStore::displayText(combination) + QStringLiteral(" cannot be used"));
        return;
    }
    // Cleared before storing, so the settings listener, which ignores changes while recording, is
    // not held back by the flag.
    m_recording = false;
    store.setShortcut(m_name, combination);
    showStored();
}

void ShortcutRecorder::clearShortcut()
{
    ShortcutStore store(m_defaults);
    // Writes null only when a combination is in force. This also clears a name whose default
    // applies, since null overrides the default.
    if (store.shortcut(m_name))
        store.setShortcut(m_name, std::nullopt);
    stopRecording();
}

bool ShortcutRecorder::isWindowKey(const QKeySequence &keys) const
{
    QWidget *window = this->window();
    // Only enabled shortcuts and actions among the window's children count, and only an exact
    // one-combination match.
    for (const QShortcut *shortcut : window->findChildren<QShortcut *>()) {
        if (shortcut->isEnabled() && shortcut->keys().contains(keys))
            return true;
    }
    for (const QAction *action : window->findChildren<QAction *>()) {
        if (action->isEnabled() && action->shortcuts().contains(keys))
            return true;
    }
    return false;
}

} // namespace lumora
