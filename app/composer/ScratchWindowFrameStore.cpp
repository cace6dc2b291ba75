// SPDX-License-Identifier: MIT
#include "composer/ScratchWindowFrameStore.h"

#include "composer/ScreenSpace.h"
#include "lumora/UserDefaults.h"

#include <QRegularExpression>

namespace lumora::ScratchWindowFrameStore {

namespace {
// Width bounds for a restored frame: a saved width of 200 comes back as 360, and one of 1500 comes
// back as 1100.
constexpr qreal minimumWidth = 360;
constexpr qreal maximumWidth = 1100;

// Twelve significant digits keep fractional coordinates through the round trip through text; the
// 'g' format drops trailing zeros, so 100.0 is written as "100".
QString number(qreal value)
{
    return QString::number(value, 'g', 12);
}
} // namespace

QString rectString(const QRectF &rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

QRectF rectFromString(const QString &text)
{
    // Takes the first four numbers in the text whatever braces, commas or spaces surround them, so
    // "{{10, 20}, {400, 300}}" reads as x 10, y 20, width 400, height 300; any numbers after the
    // fourth are ignored.
    static const QRegularExpression numberPattern(QStringLiteral(R"([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)"));
    QList<qreal> values;
    auto matches = numberPattern.globalMatch(text);
    while (matches.hasNext() && values.size() < 4)
        values.append(matches.next().captured().toDouble());
    if (values.size() < 4)
        return {};
    return QRectF(values[0], values[1], values[2], values[3]);
}

void save(const QRectF &frame)
{
    UserDefaults::standard().setValue(settingsKey, rectString(frame));
}

std::optional<QRectF> restoredFrame(const QRectF &currentFrame, const std::optional<QRectF> &visibleFrame)
{
    const std::optional<QString> stored = UserDefaults::standard().string(settingsKey);
    if (!stored)
        return std::nullopt;
    const QRectF saved = rectFromString(*stored);
    // A zero or negative size counts as nothing saved, and so does unreadable text, since it reads
    // as an empty rectangle.
    if (saved.width() <= 0 || saved.height() <= 0)
        return std::nullopt;

    const qreal width = qMin(qMax(saved.width(), minimumWidth), maximumWidth);
    // Only the origin and width are restored; the height always stays the current frame's.
    const qreal height = currentFrame.height();
    if (!visibleFrame)
        return QRectF(saved.x(), saved.y(), width, height);

    const QRectF &v = *visibleFrame;
    // The upper limit comes last, so a frame larger than the visible area ends flush with
    // its right or top edge.
    qreal x = qMax(saved.x(), minX(v));
    // Example: a visible frame from x 0 to 1920, width 400 and saved x 1800 give max(1800, 0) =
    // 1800, then min(1800, 1520) = 1520.
    x = qMin(x, maxX(v) - width);
    qreal y = qMax(saved.y(), minY(v));
    y = qMin(y, maxY(v) - height);
    return QRectF(x, y, width, height);
}

std::optional<QRectF> restoredFrame(const QRectF &currentFrame, const QScreen *screen)
{
    // Without a screen the saved origin is returned unclamped.
    return restoredFrame(currentFrame, screen ? std::optional(ScreenSpace::visibleFrame(screen)) : std::nullopt);
}

} // namespace lumora::ScratchWindowFrameStore
