// SPDX-License-Identifier: MIT
#include "composer/ComposerWindowPlacement.h"

#include "composer/ScratchWindowFrameStore.h"
#include "composer/ScreenSpace.h"
#include "composer/TerminalWindowLocator.h"

#include <QScreen>
#include <QWidget>

#include <array>
#include <utility>

namespace lumora::ComposerWindowPlacement {

namespace {

constexpr qreal screenMargin = 12;
constexpr qreal aboveTerminalBottom = 20;
constexpr qreal aboveVisibleBottom = 40;
constexpr qreal cascadeStep = 14;
// The share is taken of the smaller of the two areas: a 400×300 candidate beside a 200×100 open
// frame is rejected once their overlap reaches 7000.
constexpr qreal overlapLimit = 0.35;

// Right and down first, then back up-left, alternating, so a new panel stays near its start.
constexpr std::array<std::pair<qreal, qreal>, 8> cascadeOffsets{{
    {0, 0},
    {14, -14},
    {28, -28},
    {-14, 14},
    {42, -42},
    {-28, 28},
    {56, -56},
    {-42, 42},
}};

QScreen *screenOrMain(const QWidget *window)
{
    // A window that has no screen falls back to the main screen.
    if (QScreen *screen = ScreenSpace::screenOf(window))
        return screen;
    return ScreenSpace::mainScreen();
}

std::optional<QRectF> visibleFrameOf(const QScreen *screen)
{
    // nullopt when there is no screen, which clampedScratchFrame takes to mean "only round to
    // whole pixels".
    return screen ? std::optional(ScreenSpace::visibleFrame(screen)) : std::nullopt;
}

// The first screen whose frame holds the point, else the primary screen.
QScreen *screenContaining(const QPointF &point)
{
    // Where screen frames overlap the first match wins; a point on no screen gets the main screen.
    for (QScreen *screen : ScreenSpace::screens()) {
        if (ScreenSpace::screenFrame(screen).contains(point))
            return screen;
    }
    return ScreenSpace::mainScreen();
}

qreal area(const QRectF &rect)
{
    return rect.width() * rect.height();
}

bool coversTooMuch(const QRectF &candidate, const QRectF &open)
{
    const QRectF overlap = candidate.intersected(open);
    // Frames that are apart or only touch have an empty intersection and never count as covering.
    if (overlap.isNull() || overlap.isEmpty())
        return false;
    const qreal smaller = qMin(area(open), area(candidate));
    // Without smaller > 0, a zero-size frame would reject every candidate, since an overlap of 0
    // is still >= 0.
    return smaller > 0 && area(overlap) >= overlapLimit * smaller;
}

} // namespace

QRectF editorFrame(const QSizeF &size, const std::optional<QRectF> &terminalFrame, const QRectF &visibleFrame)
{
    const QRectF &v = visibleFrame;
    const qreal width = size.width();
    const qreal height = size.height();
    // The lower limit first, so a window too large for the margins ends at the upper one.
    qreal x = (terminalFrame ? midX(*terminalFrame) : midX(v)) - width / 2;
    x = qMax(x, minX(v) + screenMargin);
    x = qMin(x, maxX(v) - width - screenMargin);
    qreal y;
    if (terminalFrame) {
        // In y-up space minY is the bottom edge, so the composer's bottom sits 20 above the
        // terminal's bottom, and the upper bound is applied last.
        y = minY(*terminalFrame) + aboveTerminalBottom;
        y = qMax(y, minY(v) + screenMargin);
        y = qMin(y, maxY(v) - height - screenMargin);
    } else {
        // Without a terminal the bottom sits 40 above the visible area's bottom, and no clamping
        // follows.
        y = minY(v) + aboveVisibleBottom;
    }
    return QRectF(x, y, width, height);
}

QRectF clampedScratchFrame(const QRectF &frame, const std::optional<QRectF> &visibleFrame)
{
    if (!visibleFrame)
        return QRectF(frame.toAlignedRect());
    const QRectF &v = *visibleFrame;
    // Width and height shrink to fit first, so the clamps below always have room: x 1400 with
    // width 200 in a visible area from 0 to 1440 becomes min(1400, 1240) = 1240.
    const qreal width = qMin(frame.width(), v.width());
    const qreal height = qMin(frame.height(), v.height());
    const qreal x = qMin(qMax(minX(frame), minX(v)), maxX(v) - width);
    const qreal y = qMin(qMax(minY(frame), minY(v)), maxY(v) - height);
    // toAlignedRect rounds outward to whole pixels, so the size can grow by a pixel.
    return QRectF(QRectF(x, y, width, height).toAlignedRect());
}

QRectF cascadedScratchFrame(const QRectF &frame, const std::optional<QRectF> &visibleFrame,
                            const QList<QRectF> &openComposerFrames)
{
    if (openComposerFrames.isEmpty())
        return clampedScratchFrame(frame, visibleFrame);
    // Each candidate is clamped before the test, so an offset that pushes against a screen edge is
    // judged where it would really land.
    for (const auto &[dx, dy] : cascadeOffsets) {
        const QRectF candidate = clampedScratchFrame(frame.translated(dx, dy), visibleFrame);
        const bool rejected = std::any_of(openComposerFrames.begin(), openComposerFrames.end(),
                                          [&](const QRectF &open) { return coversTooMuch(candidate, open); });
        if (!rejected)
            return candidate;
    }
    // When all eight offsets collide, the frame moves one step per open composer with no further
    // check: three open composers give +42 and -42, then it is clamped.
    const qreal steps = qreal(openComposerFrames.size());
    return clampedScratchFrame(frame.translated(cascadeStep * steps, -cascadeStep * steps), visibleFrame);
}

void position(QWidget *window, const std::optional<ComposerRequest> &request, const TerminalWindowLocator &locator)
{
    if (!window)
        return;
    const QRectF current = ScreenSpace::frame(window);
    if (!request) {
        // A quick-task composer goes back to the frame the store restores, if there is one, before
        // any terminal is looked for.
        if (auto restored = ScratchWindowFrameStore::restoredFrame(current, screenOrMain(window))) {
            ScreenSpace::setFrame(window, *restored);
            return;
        }
    }
    const std::optional<QRectF> terminal = locator.bestFrame(request);
    // The screen under the terminal's centre is used, so a terminal that spans two screens goes
    // with the one that holds its middle.
    QScreen *screen =
        terminal ? screenContaining(QPointF(midX(*terminal), midY(*terminal))) : ScreenSpace::mainScreen();
    // With no screen at all, the window's own frame stands in for the visible area.
    const QRectF visible = screen ? ScreenSpace::visibleFrame(screen) : current;
    ScreenSpace::setFrame(window, editorFrame(current.size(), terminal, visible));
}

void positionScratchWindow(QWidget *window, const QList<QRectF> &openComposerFrames,
                           const TerminalWindowLocator &locator)
{
    if (!window)
        return;
    QScreen *screen = screenOrMain(window);
    if (auto restored = ScratchWindowFrameStore::restoredFrame(ScreenSpace::frame(window), screen)) {
        // A remembered frame still cascades away from the open composers.
        ScreenSpace::setFrame(window, cascadedScratchFrame(*restored, visibleFrameOf(screen), openComposerFrames));
        return;
    }
    // Otherwise the window is first placed where a request-less editor composer would go, then
    // cascaded from that frame.
    position(window, std::nullopt, locator);
    // The screen is read again because position may have moved the window onto another screen.
    QScreen *placedScreen = ScreenSpace::screenOf(window) ? ScreenSpace::screenOf(window) : screen;
    ScreenSpace::setFrame(
        window, cascadedScratchFrame(ScreenSpace::frame(window), visibleFrameOf(placedScreen), openComposerFrames));
}

QList<QRectF> framesOf(const QList<QWidget *> &windows)
{
    QList<QRectF> frames;
    for (const QWidget *window : windows) {
        // Null entries are skipped, so the list can be shorter than the windows.
        if (window)
            frames.append(ScreenSpace::frame(window));
    }
    return frames;
}

} // namespace lumora::ComposerWindowPlacement
