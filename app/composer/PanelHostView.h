// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

namespace lumora {

// The panel's content: holds the background view over its whole area and gives the window
// its rounded shape. A translucent panel (a compositing manager runs) shows the painted
// corners; otherwise the window is cut to the rounded shape with a mask.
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
