// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace lumora {

// The page of the errors and permissions windows: a heading, a description, a scrolling list
// of rows as wide as the page (less a gutter for the scroll bar), and a footer whose right end
// is the Close button, which closes the window.
class ScrollingListPage final : public QWidget {
    Q_OBJECT
public:
    ScrollingListPage(const QString &title, const QString &description, QWidget *parent = nullptr);

    // Makes the page a top-level window of fixed size, titled with the window's name, whose
    // frame is remembered under the autosave name; without a remembered frame it opens
    // centred. Escape and Ctrl+W close it.
    void makeWindow(const QString &windowName, QSize size, const QString &autosaveName);

    // Removes every row.
    void clearRows();
    void addRow(QWidget *row);
    QList<QWidget *> rows() const;

    // Buttons placed left of Close.
    QHBoxLayout *footer() const { return m_footer; }
    QPushButton *closeButton() const { return m_closeButton; }
    QScrollArea *scrollArea() const { return m_scrollArea; }
    void scrollToTop();

private:
    QScrollArea *m_scrollArea;
    QWidget *m_listContent;
    QVBoxLayout *m_list;
    QHBoxLayout *m_footer;
    QPushButton *m_closeButton;
};

} // namespace lumora
