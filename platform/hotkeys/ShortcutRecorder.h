// SPDX-License-Identifier: MIT
#pragma once

#include "platform/hotkeys/ShortcutName.h"

#include <QKeyCombination>
#include <QPushButton>

namespace lumora {

class UserDefaults;

// The recorder control of one named shortcut: a button that shows the combination in force.
// A click (or Space) starts recording; the next acceptable combination is stored and ends it.
// While recording, Escape ends it and keeps what was there, Tab moves on, bare keys are
// ignored and the window's own keys (Ctrl+W) act as in any other control. Backspace or Delete
// clears the shortcut. A combination that the display server would not let this desktop's
// programs grab (another program holds it) is not stored; the button says so.
class ShortcutRecorder final : public QPushButton {
    Q_OBJECT
public:
    ShortcutRecorder(const ShortcutName &name, UserDefaults &defaults, QWidget *parent = nullptr);

    const ShortcutName &shortcutName() const { return m_name; }
    // Binds the control to another name; a recording in progress ends.
    void setShortcutName(const ShortcutName &name);

    bool isRecording() const { return m_recording; }

    // A combination can be a shortcut when it has Ctrl, Alt or Super (Shift alone is not
    // enough: it only types capitals), or when its key is a function key.
    static bool isAcceptable(QKeyCombination combination);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void startRecording();
    void stopRecording();
    void showStored();
    void record(QKeyCombination combination);
    void clearShortcut();
    // Whether a shortcut of the window (closing it, say) answers to the keys.
    bool isWindowKey(const QKeySequence &keys) const;

    ShortcutName m_name;
    UserDefaults &m_defaults;
    bool m_recording = false;
};

} // namespace lumora
