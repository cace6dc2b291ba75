// SPDX-License-Identifier: MIT
#include "platform/hotkeys/GlobalHotkeyBackend.h"

#include "platform/hotkeys/X11HotkeyBackend.h"

#include <QGuiApplication>

namespace lumora {

namespace {

// Used when there is no X display: every grab reports Unsupported and no key signals are ever
// emitted.
class NoHotkeyBackend final : public GlobalHotkeyBackend {
public:
    using GlobalHotkeyBackend::GlobalHotkeyBackend;
    GrabResult grab(quint32, QKeyCombination) override { return GrabResult::Unsupported; }
    void ungrab(quint32) override {}
};

} // namespace

std::unique_ptr<GlobalHotkeyBackend> GlobalHotkeyBackend::createForCurrentDisplay()
{
    // The display is checked on each call, not remembered.
    if (X11HotkeyBackend::isAvailable())
        return std::make_unique<X11HotkeyBackend>();
    return std::make_unique<NoHotkeyBackend>();
}

GlobalHotkeyBackend::GrabResult GlobalHotkeyBackend::probe(QKeyCombination combination)
{
    if (X11HotkeyBackend::isAvailable())
        return X11HotkeyBackend::probe(combination);
    // Without X, the reserved check is the only answer: Ctrl+Alt+F3 is Unsupported, and anything
    // else is reported as Grabbed.
    return isReservedBySystem(combination) ? GrabResult::Unsupported : GrabResult::Grabbed;
}

bool GlobalHotkeyBackend::isReservedBySystem(QKeyCombination combination)
{
    const auto key = combination.key();
    const auto modifiers = combination.keyboardModifiers();
    // Relies on Qt's F1..F12 values being consecutive. Ctrl+Alt+F12 is reserved; Ctrl+Shift+F2 and
    // Ctrl+Alt+F13 are not.
    return key >= Qt::Key_F1 && key <= Qt::Key_F12 && (modifiers & Qt::ControlModifier)
        && (modifiers & Qt::AltModifier);
}

} // namespace lumora
