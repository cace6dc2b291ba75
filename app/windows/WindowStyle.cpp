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
#include <QTimer>

namespace lumora::WindowStyle {

namespace {

void applyTone(QLabel *label, Tone tone)
{
    // Primary keeps the inherited palette, and Secondary draws the text in the palette's
    // placeholder colour.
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
    // A minimum width of 1 lets a layout narrow the label below its text's width, and paintEvent
    // then cuts the text to fit.
    QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        // The text is cut to the width of the contents rectangle, so a string wider than that
        // rectangle ends in "…".
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        // TextSingleLine draws any newline in the text as a space, so the text stays on one line.
        painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
    }
};

// A window's close keys, off while a pop-up (a pop-up button's open list) is shown: the list
// closes on Escape while the key is on its way to the window's shortcuts, which would then
// close the window as well. They come back once that key has been handled.
class CloseKeys final : public QObject {
public:
    // The filter is installed on the whole application so that it sees every pop-up shown in the
    // process. Because the window is its parent, it is deleted along with the window.
    explicit CloseKeys(QWidget *window) : QObject(window) { qApp->installEventFilter(this); }

    void add(QShortcut *shortcut)
    {
        m_shortcuts.append(shortcut);
        // The window is the receiver's context, so the connection ends when the window is
        // destroyed.
        connect(shortcut, &QShortcut::activated, parent(),
                [window = static_cast<QWidget *>(parent())] { window->close(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->windowType() == Qt::Popup) {
            // Show turns the keys off at once. Hide turns them back on only on a later turn of the
            // event loop, after the closing key has been delivered, and only if no other pop-up is
            // still active.
            if (type == QEvent::Show)
                setEnabled(false);
            else
                QTimer::singleShot(0, this, [this] { setEnabled(QApplication::activePopupWidget() == nullptr); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void setEnabled(bool enabled)
    {
        for (QShortcut *shortcut : std::as_const(m_shortcuts))
            shortcut->setEnabled(enabled);
    }

    QList<QShortcut *> m_shortcuts;
};

} // namespace

QString windowTitle(const QString &windowName)
{
    const QString name = AppMetadata::displayName();
    // The title is the window's name alone only when the display name Qt holds equals the
    // application's name and the application name differs from it. In every other case the title
    // carries the name as a prefix.
    if (QGuiApplication::applicationDisplayName() == name && QGuiApplication::applicationName() != name)
        return windowName;
    return name + QLatin1Char(' ') + windowName;
}

QFont font(qreal pointSize, QFont::Weight weight)
{
    // The application font is the starting point, so everything but the size and weight comes from
    // it.
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

QLabel *label(const QString &text, qreal pointSize, QFont::Weight weight, Tone tone, QWidget *parent)
{
    auto *label = new ElidedLabel(text, parent);
    label->setFont(font(pointSize, weight));
    // PlainText shows markup characters literally instead of reading them as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The Fixed vertical policy holds the label to one line's height.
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
    // The Minimum vertical policy lets wrapped text grow taller than its hint but never shorter.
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
    // With autoDefault off, Enter in the window does not press this button.
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

void addCloseShortcuts(QWidget *window)
{
    auto *keys = new CloseKeys(window);
    // Both shortcuts are registered with CloseKeys, so they are switched off and on together while
    // a pop-up is shown.
    for (const QKeySequence &sequence : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        keys->add(new QShortcut(sequence, window));
}

} // namespace lumora::WindowStyle
