// SPDX-License-Identifier: MIT
#include "platform/hotkeys/ShortcutStore.h"

#include "lumora/UserDefaults.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace lumora {

namespace {

// For example, a raw name "toggle" is kept under "KeyboardShortcut.toggle".
const QString storagePrefix = QStringLiteral("KeyboardShortcut.");

// Modifiers that describe where a key sits rather than which combination the user pressed.
constexpr Qt::KeyboardModifiers ignoredModifiers = Qt::KeypadModifier | Qt::GroupSwitchModifier;

std::optional<QKeyCombination> parseCombination(const QString &text)
{
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Exactly one combination with a real key is accepted: an empty text gives a count of 0, and
    // "Ctrl+K, Ctrl+R" gives 2; both yield nullopt.
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown || sequence[0].key() == Qt::Key(0))
        return std::nullopt;
    return sequence[0];
}

} // namespace

ShortcutStore::ShortcutStore(UserDefaults &defaults) : m_defaults(&defaults) {}

ShortcutStore ShortcutStore::standard()
{
    return ShortcutStore(UserDefaults::standard());
}

QString ShortcutStore::storageKey(const QString &rawName)
{
    return storagePrefix + rawName;
}

std::optional<QString> ShortcutStore::rawNameFromStorageKey(const QString &key)
{
    // The bare prefix has no name after it and is treated as a foreign key.
    if (!key.startsWith(storagePrefix) || key.size() == storagePrefix.size())
        return std::nullopt;
    return key.mid(storagePrefix.size());
}

std::optional<QKeyCombination> ShortcutStore::shortcut(const ShortcutName &name) const
{
    const QJsonValue stored = m_defaults->value(storageKey(name.rawName));
    // Null is what setShortcut writes for a cleared name: no combination, and the default is not
    // used.
    if (stored.isNull())
        return std::nullopt;
    if (stored.isString()) {
        if (const auto combination = parseCombination(stored.toString()))
            return combination;
    }
    // Nothing recorded, or a value this version cannot read: the default stands.
    return name.defaultShortcut;
}

void ShortcutStore::setShortcut(const ShortcutName &name, std::optional<QKeyCombination> combination)
{
    const QString key = storageKey(name.rawName);
    if (!combination) {
        // Null is stored rather than the key removed, so "no shortcut" stays distinct from reset,
        // which restores the default.
        m_defaults->setValue(key, QJsonValue(QJsonValue::Null));
        return;
    }
    // PortableText matches the format parseCombination reads, so the stored text does not depend
    // on the locale.
    m_defaults->setValue(key, QKeySequence(*combination).toString(QKeySequence::PortableText));
}

void ShortcutStore::reset(const ShortcutName &name)
{
    m_defaults->remove(storageKey(name.rawName));
}

bool ShortcutStore::matches(const ShortcutName &name, const QKeyEvent &event) const
{
    const auto current = shortcut(name);
    return current && *current == combination(event);
}

QKeyCombination ShortcutStore::combination(const QKeyEvent &event)
{
    // Ctrl with keypad 5 and Ctrl with the main-row 5 thus give the same combination.
    return QKeyCombination(event.modifiers() & ~ignoredModifiers, Qt::Key(event.key()));
}

bool ShortcutStore::isModifierKey(int key)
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
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
    // An unidentified key counts as a modifier, so it is never recorded as a shortcut.
    case Qt::Key_unknown: return true;
    default: return false;
    }
}

QString ShortcutStore::displayText(QKeyCombination combination)
{
    // NativeText serves display only; storage uses PortableText.
    return QKeySequence(combination).toString(QKeySequence::NativeText);
}

} // namespace lumora
