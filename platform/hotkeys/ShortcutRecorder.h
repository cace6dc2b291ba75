// SPDX-License-Identifier: MIT
#pragma once

#include "platform/hotkeys/ShortcutName.h"

#include <QKeySequenceEdit>

namespace lumora {

class UserDefaults;

// The recorder control of one named shortcut: shows the combination in force, records one
// combination into the shortcut store, and records "none" when the user clears it.
// Combinations that the display server keeps for itself are refused.
class ShortcutRecorder final : public QKeySequenceEdit {
    Q_OBJECT
public:
    ShortcutRecorder(const ShortcutName &name, UserDefaults &defaults, QWidget *parent = nullptr);

    const ShortcutName &shortcutName() const { return m_name; }

private:
    void showStored();
    void record();

    ShortcutName m_name;
    UserDefaults &m_defaults;
};

} // namespace lumora
