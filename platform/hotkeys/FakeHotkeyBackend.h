// SPDX-License-Identifier: MIT
#pragma once

#include "platform/hotkeys/GlobalHotkeyBackend.h"
#include "platform/hotkeys/HotkeyKeyTracker.h"

#include <QSet>

namespace lumora {

// A backend for tests: no display. It maps each key to a made-up keycode, lets a test mark
// combinations as held by another program, and takes raw key events as the X server would
// send them, through the same tracker as the X11 backend.
class FakeHotkeyBackend final : public GlobalHotkeyBackend {
    Q_OBJECT
public:
    explicit FakeHotkeyBackend(QObject *parent = nullptr);

    GrabResult grab(quint32 id, QKeyCombination combination) override;
    void ungrab(quint32 id) override;

    void setInUseByOthers(QKeyCombination combination, bool inUse);
    void setDetectableAutoRepeat(bool detectable) { m_tracker.setDetectableAutoRepeat(detectable); }
    static quint8 keycode(Qt::Key key);

    void press(quint8 keycode, quint16 state, quint32 time) { m_tracker.press(keycode, state, time); }
    void release(quint8 keycode, quint32 time) { m_tracker.release(keycode, time); }
    void flush() { m_tracker.flush(); }
    // A whole keystroke of a combination, as a tap.
    void tap(QKeyCombination combination, quint32 time);
    bool isGrabbed(QKeyCombination combination) const;

private:
    HotkeyKeyTracker m_tracker;
    QSet<int> m_inUseByOthers;
};

} // namespace lumora
