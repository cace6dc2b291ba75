// SPDX-License-Identifier: MIT
#pragma once

#include <QKeyCombination>
#include <QList>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace lumora {

// Turns the raw key events of grabbed combinations into one key-down and one key-up per
// keystroke. Free of any window system: keycodes and modifier states use the X11 encoding
// (ShiftMask 1, LockMask 2, ControlMask 4, Mod1Mask 8, Mod2Mask 16, Mod4Mask 64), which the
// fake backend imitates.
class HotkeyKeyTracker final {
public:
    static constexpr quint16 shiftMask = 1;
    static constexpr quint16 lockMask = 2;
    static constexpr quint16 controlMask = 4;
    static constexpr quint16 altMask = 8;
    static constexpr quint16 numLockMask = 16;
    static constexpr quint16 superMask = 64;
    // The lock states a grab must ignore, so a hotkey also works with NumLock or CapsLock on.
    static const QList<quint16> &lockVariants();
    // The modifier mask of a combination, or nullopt when it uses a modifier that cannot be
    // grabbed.
    static std::optional<quint16> modifierMask(Qt::KeyboardModifiers modifiers);

    std::function<void(quint32 id)> onKeyDown;
    std::function<void(quint32 id)> onKeyUp;

    // Without detectable autorepeat the server sends a release and a press with the same
    // time for every repeat; the tracker then holds a release back until flush().
    void setDetectableAutoRepeat(bool detectable) { m_detectableAutoRepeat = detectable; }
    bool detectableAutoRepeat() const { return m_detectableAutoRepeat; }

    // Adds or replaces the grab of an id. A replaced grab that is held stays held, so that the
    // release of the key that started it still ends it.
    void addGrab(quint32 id, quint8 keycode, quint16 modifiers);
    void removeGrab(quint32 id);
    // True when a grab exists for the keycode and modifiers (lock states ignored).
    bool hasGrab(quint8 keycode, quint16 modifiers) const;

    void press(quint8 keycode, quint16 state, quint32 time);
    void release(quint8 keycode, quint32 time);
    // Reports a release that was held back to see whether a repeat press followed it.
    void flush();

private:
    struct Grab {
        quint32 id;
        quint8 keycode;
        quint16 modifiers;
        bool held = false;
        quint8 heldKeycode = 0; // the key that was pressed, while held
    };
    struct PendingRelease {
        quint8 keycode;
        quint32 time;
    };

    void finishRelease(quint8 keycode);

    QList<Grab> m_grabs;
    std::optional<PendingRelease> m_pendingRelease;
    bool m_detectableAutoRepeat = true;
};

} // namespace lumora
