// SPDX-License-Identifier: MIT
#pragma once

#include "platform/hotkeys/ShortcutName.h"

#include <QKeyCombination>
#include <QString>

#include <optional>

class QKeyEvent;

namespace lumora {

class UserDefaults;

// The user's key combination for each shortcut name, kept in the settings store. A name
// without a stored value has its default; a name that the user cleared is stored as null
// and has no combination at all, even when its default has one.
class ShortcutStore final {
public:
    explicit ShortcutStore(UserDefaults &defaults);
    // The store over the standard settings of the current configuration folder.
    static ShortcutStore standard();

    // The combination now in force for the name: the recorded one, else the default.
    std::optional<QKeyCombination> shortcut(const ShortcutName &name) const;
    // Records a combination; nullopt records "no shortcut".
    void setShortcut(const ShortcutName &name, std::optional<QKeyCombination> combination);
    // Forgets what the user recorded, so the default applies again.
    void reset(const ShortcutName &name);

    // True when the event is the name's current combination.
    bool matches(const ShortcutName &name, const QKeyEvent &event) const;

    // The combination a key event stands for (modifiers that no recorder keeps are dropped).
    // A key that is itself a modifier or a lock (pressed on the way to a combination) is none.
    static bool isModifierKey(int key);
    static QKeyCombination combination(const QKeyEvent &event);
    // The text shown for a combination in menus and labels, for example "Ctrl+R".
    static QString displayText(QKeyCombination combination);
    // The settings key of a name, and the name of a settings key (nullopt for other keys),
    // so that observers of the settings store can tell which shortcut changed.
    static QString storageKey(const QString &rawName);
    static std::optional<QString> rawNameFromStorageKey(const QString &key);

private:
    UserDefaults *m_defaults;
};

} // namespace lumora
