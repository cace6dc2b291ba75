// SPDX-License-Identifier: MIT
#pragma once

#include "platform/hotkeys/ShortcutName.h"

#include <QList>

// The application's named keyboard shortcuts. Each raw name is the member's own name; it is
// how the shortcut store files the user's combination. "Command" of the original key
// bindings is Control here.
namespace lumora::ShortcutNames {

// Opens a new quick-task composer from anywhere (a global shortcut); no default.
const ShortcutName &openScratchComposer();
// Starts or stops voice capture inside a composer; Ctrl+R.
const ShortcutName &toggleVoicePrompt();
// Choose preset 1..9 inside a composer; Ctrl+1..Ctrl+9.
const ShortcutName &quickTaskPreset1();
const ShortcutName &quickTaskPreset2();
const ShortcutName &quickTaskPreset3();
const ShortcutName &quickTaskPreset4();
const ShortcutName &quickTaskPreset5();
const ShortcutName &quickTaskPreset6();
const ShortcutName &quickTaskPreset7();
const ShortcutName &quickTaskPreset8();
const ShortcutName &quickTaskPreset9();

// quickTaskPreset1..quickTaskPreset9 in order: entry i is the shortcut of the preset at
// position i. Positions outside 0..8 have no shortcut.
const QList<ShortcutName> &quickTaskPresetSelectionNames();

} // namespace lumora::ShortcutNames
