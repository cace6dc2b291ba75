// SPDX-License-Identifier: MIT
#include "platform/hotkeys/HotkeyKeyTracker.h"

namespace lumora {

namespace {

// The modifiers that make up a combination; lock states and the remaining Mod bits are not
// part of one.
constexpr quint16 combinationModifiers = HotkeyKeyTracker::shiftMask | HotkeyKeyTracker::controlMask
    | HotkeyKeyTracker::altMask | HotkeyKeyTracker::superMask;

} // namespace

const QList<quint16> &HotkeyKeyTracker::lockVariants()
{
    static const QList<quint16> variants{0, numLockMask, lockMask, quint16(numLockMask | lockMask)};
    return variants;
}

std::optional<quint16> HotkeyKeyTracker::modifierMask(Qt::KeyboardModifiers modifiers)
{
    quint16 mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= shiftMask;
    if (modifiers & Qt::ControlModifier)
        mask |= controlMask;
    if (modifiers & Qt::AltModifier)
        mask |= altMask;
    if (modifiers & Qt::MetaModifier)
        mask |= superMask;
    const Qt::KeyboardModifiers known =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier;
    if (modifiers & ~known)
        return std::nullopt;
    return mask;
}

void HotkeyKeyTracker::addGrab(quint32 id, quint8 keycode, quint16 modifiers)
{
    const Grab grab{id, keycode, quint16(modifiers & combinationModifiers)};
    for (Grab &existing : m_grabs) {
        if (existing.id == id) {
            const bool held = existing.held;
            const quint8 heldKeycode = existing.heldKeycode;
            existing = grab;
            existing.held = held;
            existing.heldKeycode = heldKeycode;
            return;
        }
    }
    m_grabs.append(grab);
}

void HotkeyKeyTracker::removeGrab(quint32 id)
{
    m_grabs.removeIf([id](const Grab &grab) { return grab.id == id; });
}

bool HotkeyKeyTracker::hasGrab(quint8 keycode, quint16 modifiers) const
{
    const quint16 clean = modifiers & combinationModifiers;
    return std::any_of(m_grabs.cbegin(), m_grabs.cend(),
                       [&](const Grab &grab) { return grab.keycode == keycode && grab.modifiers == clean; });
}

void HotkeyKeyTracker::press(quint8 keycode, quint16 state, quint32 time)
{
    if (m_pendingRelease) {
        const PendingRelease pending = *m_pendingRelease;
        m_pendingRelease.reset();
        // A repeat: the fake release and this press carry the same time. The key is still
        // down, so neither is reported.
        if (pending.keycode == keycode && pending.time == time)
            return;
        finishRelease(pending.keycode);
    }
    const quint16 clean = state & combinationModifiers;
    for (Grab &grab : m_grabs) {
        if (grab.keycode != keycode || grab.modifiers != clean)
            continue;
        if (grab.held)
            return; // autorepeat while held
        grab.held = true;
        grab.heldKeycode = keycode;
        if (onKeyDown)
            onKeyDown(grab.id);
        return;
    }
}

void HotkeyKeyTracker::release(quint8 keycode, quint32 time)
{
    // The release often arrives after the modifiers have gone up, with an empty state, so it
    // is matched by keycode only, against the grab that is held.
    if (!m_detectableAutoRepeat) {
        if (m_pendingRelease)
            finishRelease(m_pendingRelease->keycode);
        m_pendingRelease = PendingRelease{keycode, time};
        return;
    }
    finishRelease(keycode);
}

void HotkeyKeyTracker::flush()
{
    if (!m_pendingRelease)
        return;
    const quint8 keycode = m_pendingRelease->keycode;
    m_pendingRelease.reset();
    finishRelease(keycode);
}

void HotkeyKeyTracker::finishRelease(quint8 keycode)
{
    for (Grab &grab : m_grabs) {
        if (!grab.held || grab.heldKeycode != keycode)
            continue;
        grab.held = false;
        if (onKeyUp)
            onKeyUp(grab.id);
        return;
    }
}

} // namespace lumora
