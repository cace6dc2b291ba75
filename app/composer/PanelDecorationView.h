// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QWidget>

namespace lumora {

// Draws the panel's fill, border, top highlight, the drop emphasis and the recording tint
// above the background. It never takes mouse events. Each state change redraws only when
// the value really changes.
class PanelDecorationView final : public QWidget {
    Q_OBJECT
public:
    explicit PanelDecorationView(QWidget *parent = nullptr);

    static constexpr qreal cornerRadius = 10;

    bool isWindowActive() const { return m_isWindowActive; }
    bool showsDropTargetEmphasis() const { return m_showsDropTargetEmphasis; }
    bool showsRecordingTint() const { return m_showsRecordingTint; }
    void setWindowActive(bool active);
    void setShowsDropTargetEmphasis(bool shows);
    void setShowsRecordingTint(bool shows);

    // Whether the widget's palette is a dark one.
    static bool isDarkMode(const QWidget *widget);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setFlag(bool &flag, bool value);
    QColor panelFillColor() const;
    QColor panelBorderColor() const;
    QColor topHighlightColor() const;
    QColor accentColor(qreal alpha) const;
    QColor redColor(qreal alpha) const;

    bool m_isWindowActive = false;
    bool m_showsDropTargetEmphasis = false;
    bool m_showsRecordingTint = false;
};

} // namespace lumora
