// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QIcon>

namespace lumora {

// The voice button's glyphs, drawn in a given colour so that the button looks the same
// whether or not an icon theme is installed: a microphone (dictate), a square (stop and draft)
// and three bars (transcribing and drafting).
namespace VoicePromptIcons {
QIcon microphone(const QColor &color);
QIcon stop(const QColor &color);
QIcon waveform(const QColor &color);
} // namespace VoicePromptIcons

} // namespace lumora
