// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include "windows/ScrollingListPage.h"

class QPushButton;
class QWidget;

namespace lumora {

struct ErrorLogEntry;

// The Errors window: one row per entry of the error log, newest first, each with Remove;
// Remove All empties the log. It opens centred, later where the user left it. It follows
// every change of the log while it exists, shown or not. One per application, created on
// first use. Main thread.
class ErrorsWindowController final : public QObject {
    Q_OBJECT
public:
    static inline const QSize windowSize{560, 380};

    explicit ErrorsWindowController(QObject *parent = nullptr);
    ~ErrorsWindowController() override;

    void showErrorsWindow();

    QWidget *window() const;
    ScrollingListPage *page() const { return m_page; }
    QPushButton *removeAllButton() const { return m_removeAllButton; }

private:
    void rebuildRows(const QList<ErrorLogEntry> &entries);

    QPointer<ScrollingListPage> m_page;
    QPushButton *m_removeAllButton = nullptr;
};

} // namespace lumora
