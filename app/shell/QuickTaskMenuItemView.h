// SPDX-License-Identifier: MIT
#pragma once

#include "shell/QuickTaskInlineAction.h"

#include <QList>
#include <QFont>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QAction;
class QLabel;
class QMenu;

namespace lumora {

// The row of one quick-task session in the status menu: the prompt as a semibold title of
// at most two lines, a one-line detail (status, age, folder), and the inline buttons. A
// click elsewhere on the row closes the menu and runs the primary action. The row draws its
// own highlight, following the menu's active item (its hover signal).
class QuickTaskMenuItemView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowWidth = 270;
    static constexpr int minimumHeight = 52;

    // The detail line ("status · age · folder") fitted into the width: a folder that does not
    // fit loses its beginning, never the status or the age; anything else is cut at its end.
    static QString elidedDetail(const QString &detail, const QFont &font, int width);

    QuickTaskMenuItemView(const QString &title, const QString &detail, const QList<QuickTaskInlineAction> &actions,
                          std::function<void()> onPrimaryAction, QWidget *parent = nullptr);

    void update(const QString &title, const QString &detail);

    QString title() const { return m_title; }
    QString detail() const { return m_detail; }
    bool isMenuItemHighlighted() const { return m_isMenuItemHighlighted; }
    int preferredHeight() const { return m_preferredHeight; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QMenu *enclosingMenu() const;
    QAction *enclosingAction() const;
    bool readMenuHighlight() const;
    void menuItemHovered(QAction *action);
    void setMenuItemHighlighted(bool highlighted);
    void updateAppearance();
    void applyTexts();
    void recomputeHeight();

    QLabel *m_titleField;
    QLabel *m_detailField;
    QHBoxLayout *m_buttonStack;
    std::function<void()> m_onPrimaryAction;
    bool m_isMenuItemHighlighted = false;
    int m_preferredHeight = minimumHeight;
    QString m_title;
    QString m_detail;
};

} // namespace lumora
