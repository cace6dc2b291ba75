// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

namespace lumora {

// The panel's content: holds the background view over its whole area and gives the window
// its rounded shape. The shape is a window mask, which works with and without a compositing
// manager (a translucent window would show black corners where none runs).
class PanelHostView final : public QWidget {
    Q_OBJECT
public:
    explicit PanelHostView(qreal cornerRadius, QWidget *parent = nullptr);

    void setContent(QWidget *content);
    qreal cornerRadius() const { return m_cornerRadius; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyWindowShape();

    const qreal m_cornerRadius;
    QWidget *m_content = nullptr;
};

} // namespace lumora
