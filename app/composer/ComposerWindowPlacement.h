// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/ComposerRequest.h"

#include <QList>
#include <QRectF>
#include <QSizeF>

#include <optional>

class QScreen;
class QWidget;

namespace lumora {

class TerminalWindowLocator;

// Where a composer panel goes when it is shown. All frames are in the y-up screen space of
// ScreenSpace (origin at the primary screen's bottom-left corner); the window's frame is
// read and set through ScreenSpace, the one place that converts to Qt's coordinates.
//
// - An editor composer is centred on the terminal window the request came from, its bottom
//   edge 20 above that window's bottom edge, at least 12 inside the visible area of the
//   terminal's screen; without such a window it is centred on the primary screen, 40 above
//   the bottom of its visible area. It keeps its size.
// - A quick-task composer goes to the remembered quick-task frame (else where an editor
//   composer without a request would go), then moves diagonally in steps of 14 until it
//   covers no other open composer by 35 % or more, kept inside its screen on whole pixels.
namespace ComposerWindowPlacement {

// Places an editor composer (a request) or, without a request, a quick-task composer that
// has no remembered frame of its own.
void position(QWidget *window, const std::optional<ComposerRequest> &request, const TerminalWindowLocator &locator);

// Places a quick-task composer away from the other open composers (their frames, the window
// itself excluded).
void positionScratchWindow(QWidget *window, const QList<QRectF> &openComposerFrames,
                           const TerminalWindowLocator &locator);

// The frames of windows in the y-up space, for positionScratchWindow.
QList<QRectF> framesOf(const QList<QWidget *> &windows);

// The arithmetic, for any screen layout.

// The editor composer's frame for a window of this size: near the terminal frame when there
// is one, else on the visible frame.
QRectF editorFrame(const QSizeF &size, const std::optional<QRectF> &terminalFrame, const QRectF &visibleFrame);

// The first of the diagonal offsets that leaves the frame covering no open frame by 35 % or
// more of the smaller area, clamped to the visible frame (nothing: no screen).
QRectF cascadedScratchFrame(const QRectF &frame, const std::optional<QRectF> &visibleFrame,
                            const QList<QRectF> &openComposerFrames);

// The frame cut down to the visible frame and moved inside it, on whole pixels.
QRectF clampedScratchFrame(const QRectF &frame, const std::optional<QRectF> &visibleFrame);

} // namespace ComposerWindowPlacement
} // namespace lumora
