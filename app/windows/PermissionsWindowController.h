// SPDX-License-Identifier: MIT
#pragma once

#include "windows/PermissionDescriptor.h"

#include <QObject>
#include <QPointer>

#include "windows/ScrollingListPage.h"

class QWidget;

namespace lumora {

// The permissions window: the rows of PermissionCenter grouped into their sections, each with
// its status word and, where the row has one, the button of its action. The rows are read
// again whenever the application becomes active and after every action, so a change made in
// the desktop's settings shows when the user comes back. Opened from the preferences window,
// which creates it on first use. Main thread.
class PermissionsWindowController final : public QObject {
    Q_OBJECT
public:
    explicit PermissionsWindowController(QObject *parent = nullptr);
    ~PermissionsWindowController() override;

    // Shows the window scrolled to the top and reads the rows again.
    void showPermissionsWindow();
    void refreshPermissions();

    QWidget *window() const;
    ScrollingListPage *page() const { return m_page; }

Q_SIGNALS:
    // The list was rebuilt from fresh rows.
    void rowsRebuilt();

private:
    void rebuildPermissionRows(const QList<PermissionDescriptor> &descriptors);

    QPointer<ScrollingListPage> m_page;
    bool m_shouldScrollToTopAfterNextRefresh = false;
};

} // namespace lumora
