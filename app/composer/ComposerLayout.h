// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

namespace lumora::ComposerLayout {

// The composer's fixed distances (logical pixels). The panel lays its controls out with
// them and the controller's height pass adds them up, so both read the same numbers.
inline constexpr qreal minTextHeight = 24;
inline constexpr qreal initialPanelWidth = 520;
inline constexpr qreal initialPanelHeight = 120;
inline constexpr qreal minPanelWidth = 360;
inline constexpr qreal maxPanelWidth = 1100;
inline constexpr qreal unboundedPanelHeight = 10000;
inline constexpr qreal minimumQuickTaskPanelHeight = 98;
inline constexpr qreal minimumEditorPanelHeight = 70;
inline constexpr qreal footerHeight = 22;
inline constexpr qreal horizontalPadding = 8;
inline constexpr qreal topPadding = 8;
inline constexpr qreal bottomPadding = 8;
inline constexpr qreal interSectionSpacing = 8;
inline constexpr qreal attachmentTopSpacing = 5;
inline constexpr qreal headerSpacing = 6;
inline constexpr qreal minimumTitleHeight = 22;
inline constexpr int maxVisibleLines = 32;
inline constexpr qreal panelCornerRadius = 10;
inline constexpr qreal voicePromptButtonWidth = 28;
// Height of the attachment section of a quick-task composer that cannot be used yet: room
// for the two lines of the availability notice.
inline constexpr qreal unavailableAttachmentSectionHeight = 32;
// Widths used when the text view has no width yet.
inline constexpr qreal fallbackPanelContentWidth = 504;
inline constexpr qreal fallbackQuickTaskTextWidth = 344;
inline constexpr qreal fallbackEditorTextWidth = 308;
// The editor composer's voice button sits beside the text: its width and the gap to it.
inline constexpr qreal editorVoiceButtonInset = voicePromptButtonWidth + 8;

} // namespace lumora::ComposerLayout
