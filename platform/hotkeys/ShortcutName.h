// SPDX-License-Identifier: MIT
#pragma once

#include <QKeyCombination>
#include <QString>

#include <optional>

namespace lumora {

// The name under which a keyboard shortcut is kept, recorded and registered. The raw name
// identifies the shortcut in the settings; the default applies while the user has recorded
// nothing for it.
struct ShortcutName {
    QString rawName;
    std::optional<QKeyCombination> defaultShortcut;

    friend bool operator==(const ShortcutName &, const ShortcutName &) = default;
};

} // namespace lumora
