// SPDX-License-Identifier: MIT
#include "windows/WindowStyle.h"

#include "common/AppMetadata.h"

#include <QApplication>
#include <QGuiApplication>
#include <QFrame>
#include <QLabel>
#include <QShortcut>
#include <QPainter>
#include <QPalette>
#include <QPushButton>

namespace lumora::WindowStyle {

namespace {

void applyTone(QLabel *label, Tone tone)
{
    if (tone == Tone::Primary)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

// One line of text cut with "…" at the end to the width the layout gives it.
class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
    }
};

} // namespace

QString windowTitle(const QString &windowName)
{
    const QString name = AppMetadata::displayName();
    if (QGuiApplication::applicationDisplayName() == name && QGuiApplication::applicationName() != name)
        return windowName;
    return name + QLatin1Char(' ') + windowName;
}

QFont font(qreal pointSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

QLabel *label(const QString &text, qreal pointSize, QFont::Weight weight, Tone tone, QWidget *parent)
{
    auto *label = new ElidedLabel(text, parent);
    label->setFont(font(pointSize, weight));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyTone(label, tone);
    return label;
}

QLabel *wrappingLabel(const QString &text, qreal pointSize, QFont::Weight weight, Tone tone, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font(pointSize, weight));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    applyTone(label, tone);
    return label;
}

QFrame *separator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton *smallButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFont(font(12));
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

void addCloseShortcuts(QWidget *window)
{
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto *shortcut = new QShortcut(keys, window);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
}

} // namespace lumora::WindowStyle
