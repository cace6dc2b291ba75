// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QLabel;

namespace lumora {

// Two centred lines over a quick-task composer while its assistant program is being checked
// or cannot be used. It draws no background of its own.
class ScratchComposerAvailabilityOverlayView final : public QWidget {
    Q_OBJECT
public:
    explicit ScratchComposerAvailabilityOverlayView(QWidget *parent = nullptr);

    QLabel *titleField() const { return m_titleField; }
    QLabel *detailField() const { return m_detailField; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void layoutFields();

    QLabel *m_titleField;
    QLabel *m_detailField;
};

} // namespace lumora
