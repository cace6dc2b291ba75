// SPDX-License-Identifier: MIT
#include "platform/hotkeys/ShortcutRecorder.h"

#include "lumora/UserDefaults.h"
#include "platform/hotkeys/GlobalHotkeyBackend.h"
#include "platform/hotkeys/ShortcutStore.h"

#include <QTimer>

namespace lumora {

ShortcutRecorder::ShortcutRecorder(const ShortcutName &name, UserDefaults &defaults, QWidget *parent)
    : QKeySequenceEdit(parent), m_name(name), m_defaults(defaults)
{
    setClearButtonEnabled(true);
    showStored();
    connect(this, &QKeySequenceEdit::editingFinished, this, &ShortcutRecorder::record);
    // The clear button empties the sequence without finishing an edit. A new recording also
    // starts by emptying it and then adds the pressed key at once, so look again after this
    // event has been handled.
    connect(this, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence &sequence) {
        if (sequence.isEmpty()) {
            QTimer::singleShot(0, this, [this] {
                if (keySequence().isEmpty())
                    record();
            });
        }
    });
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (ShortcutStore::rawNameFromStorageKey(key) == m_name.rawName)
            showStored();
    });
}

void ShortcutRecorder::showStored()
{
    const auto current = ShortcutStore(m_defaults).shortcut(m_name);
    const QKeySequence shown = current ? QKeySequence(*current) : QKeySequence();
    if (keySequence() != shown)
        setKeySequence(shown);
}

void ShortcutRecorder::record()
{
    const QKeySequence sequence = keySequence();
    ShortcutStore store(m_defaults);
    if (sequence.isEmpty()) {
        if (store.shortcut(m_name))
            store.setShortcut(m_name, std::nullopt);
        return;
    }
    // One combination per shortcut: a longer sequence keeps its first.
    const QKeyCombination combination = sequence[0];
    if (GlobalHotkeyBackend::isReservedBySystem(combination)) {
        showStored();
        return;
    }
    if (store.shortcut(m_name) != combination)
        store.setShortcut(m_name, combination);
    showStored();
}

} // namespace lumora
