// SPDX-License-Identifier: MIT
#include "platform/hotkeys/FakeHotkeyBackend.h"

namespace lumora {

FakeHotkeyBackend::FakeHotkeyBackend(QObject *parent) : GlobalHotkeyBackend(parent)
{
    // Forwarding the tracker callbacks as backend signals means the registry sees exactly what it
    // would see from the X11 backend.
    m_tracker.onKeyDown = [this](quint32 id) { Q_EMIT keyDown(id); };
    m_tracker.onKeyUp = [this](quint32 id) { Q_EMIT keyUp(id); };
}

// Key bits 0–6, plus 128 for Qt's special-key flag, offset by 8. For example, Qt::Key_A (0x41)
// gives 73 and Qt::Key_F1 (0x01000030) gives 8 + 48 + 128 = 184.
quint8 FakeHotkeyBackend::keycode(Qt::Key key)
{
    // Any stable, distinct value in the X keycode range will do.
    return quint8(8 + (int(key) & 0x7f) + ((int(key) & 0x01000000) ? 128 : 0));
}

GlobalHotkeyBackend::GrabResult FakeHotkeyBackend::grab(quint32 id, QKeyCombination combination)
{
    // Dropped first, so a failed grab leaves nothing grabbed under the id.
    ungrab(id);
    const auto mask = HotkeyKeyTracker::modifierMask(combination.keyboardModifiers());
    // The optional is empty only for modifiers outside the known set; a combination with no
    // modifier yields mask 0 and passes this check.
    if (!mask || isReservedBySystem(combination))
        return GrabResult::Unsupported;
    // Keyed by toCombined(), the same value that setInUseByOthers() stores.
    if (m_inUseByOthers.contains(combination.toCombined()))
        return GrabResult::InUse;
    m_tracker.addGrab(id, keycode(combination.key()), *mask);
    return GrabResult::Grabbed;
}

void FakeHotkeyBackend::ungrab(quint32 id)
{
    m_tracker.removeGrab(id);
}

void FakeHotkeyBackend::setInUseByOthers(QKeyCombination combination, bool inUse)
{
    if (inUse)
        m_inUseByOthers.insert(combination.toCombined());
    else
        m_inUseByOthers.remove(combination.toCombined());
}

void FakeHotkeyBackend::tap(QKeyCombination combination, quint32 time)
{
    const quint8 code = keycode(combination.key());
    // Unknown modifiers press with state 0. The release at time + 1 is not taken as a repeat, and
    // flush() delivers a release held back while autorepeat is not detectable.
    press(code, HotkeyKeyTracker::modifierMask(combination.keyboardModifiers()).value_or(0), time);
    release(code, time + 1);
    flush();
}

bool FakeHotkeyBackend::isGrabbed(QKeyCombination combination) const
{
    const auto mask = HotkeyKeyTracker::modifierMask(combination.keyboardModifiers());
    // The tracker strips lock and other bits from the mask, so only Shift, Control, Alt and Super
    // are compared.
    return mask && m_tracker.hasGrab(keycode(combination.key()), *mask);
}

} // namespace lumora
