// SPDX-License-Identifier: MIT
#include "windows/PermissionsWindowController.h"

#include "windows/PermissionCenter.h"
#include "windows/ScrollingListPage.h"
#include "windows/WindowStyle.h"

#include "common/WindowActivationCoordinator.h"
#include "lumora/Async.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

namespace {

using Section = PermissionDescriptor::Section;

// The heading above a section: a small secondary label with 10 px below it.
class PermissionSectionHeaderView final : public QWidget {
public:
    explicit PermissionSectionHeaderView(const QString &title)
    {
        setObjectName(QStringLiteral("PermissionSectionHeader"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 10);
        layout->addWidget(WindowStyle::label(title, 12, QFont::DemiBold, WindowStyle::Tone::Secondary));
    }
};

// One descriptor shown as title, detail, status word and an optional button, with a separator
// below.
class PermissionRowView final : public QWidget {
public:
    explicit PermissionRowView(const PermissionDescriptor &descriptor) : descriptor(descriptor)
    {
        setObjectName(QStringLiteral("PermissionRow"));
        auto *title = WindowStyle::label(descriptor.title, 13, QFont::DemiBold);
        title->setObjectName(QStringLiteral("title"));
        auto *detail = WindowStyle::wrappingLabel(descriptor.detail, 12);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setToolTip(descriptor.detail);
        auto *status =
            WindowStyle::label(statusWord(descriptor.status), 11, QFont::Medium, WindowStyle::Tone::Secondary);
        status->setObjectName(QStringLiteral("status"));
        // Always created with the row as parent, so a button left out of the layout, hidden and
        // disabled, is still deleted with its row.
        actionButton = WindowStyle::smallButton(descriptor.actionTitle.value_or(QString()), this);
        actionButton->setObjectName(QStringLiteral("actionButton"));
        actionButton->setVisible(descriptor.actionTitle.has_value());
        actionButton->setEnabled(descriptor.actionTitle.has_value());

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 18, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(title);
        layout->addSpacing(5);
        layout->addWidget(detail);
        layout->addSpacing(9);
        layout->addWidget(status);
        if (descriptor.actionTitle) {
            layout->addSpacing(8);
            layout->addWidget(actionButton, 0, Qt::AlignLeft);
        }
        layout->addSpacing(20);
        layout->addWidget(WindowStyle::separator());
    }

    PermissionDescriptor descriptor;
    QPushButton *actionButton;
};

} // namespace

PermissionsWindowController::PermissionsWindowController(QObject *parent) : QObject(parent)
{
    m_page = new ScrollingListPage(
        QStringLiteral("Permissions"),
        QStringLiteral("This window shows the services Lumora relies on and the access states the desktop manages for "
                       "notifications, voice input, terminal placement, and file access."));
    m_page->makeWindow(QStringLiteral("Permissions"), QSize(520, 520), QStringLiteral("LumoraPermissions"));

    // The facts are read again each time the application becomes active, so a change made in the
    // desktop's settings shows on return.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshPermissions();
    });
    refreshPermissions();
}

PermissionsWindowController::~PermissionsWindowController()
{
    delete m_page;
}

QWidget *PermissionsWindowController::window() const
{
    return m_page;
}

// The flag makes the asynchronously arriving rows scroll to the top too; the immediate scroll
// covers the rows already shown.
void PermissionsWindowController::showPermissionsWindow()
{
    m_page->show();
    WindowActivationCoordinator::activate(m_page);
    m_shouldScrollToTopAfterNextRefresh = true;
    m_page->scrollToTop();
    refreshPermissions();
    m_page->closeButton()->setFocus(Qt::OtherFocusReason);
}

void PermissionsWindowController::refreshPermissions()
{
    // Every refresh builds its own list; an earlier one that answers later rebuilds it again.
    async::andThen(PermissionCenter::fetchDescriptors(), this,
                   [this](const QList<PermissionDescriptor> &descriptors) { rebuildPermissionRows(descriptors); });
}

// Sections come in the loop's fixed order, whatever the order of the list; a section with no rows
// is skipped along with its header or gap.
void PermissionsWindowController::rebuildPermissionRows(const QList<PermissionDescriptor> &descriptors)
{
    m_page->clearRows();
    for (const Section section : {Section::Permissions, Section::OnDemandAccess}) {
        QList<PermissionDescriptor> rows;
        for (const PermissionDescriptor &descriptor : descriptors) {
            if (descriptor.section == section)
                rows.append(descriptor);
        }
        if (rows.isEmpty())
            continue;
        if (section == Section::OnDemandAccess)
            m_page->addRow(new PermissionSectionHeaderView(QStringLiteral("On-Demand Access")));
        for (const PermissionDescriptor &descriptor : rows) {
            auto *row = new PermissionRowView(descriptor);
            // The descriptor is captured by value; after the action a refresh reads the facts
            // again, though a change made in the settings program may show only on a later
            // activation refresh.
            connect(row->actionButton, &QPushButton::clicked, this, [this, descriptor] {
                PermissionCenter::performAction(descriptor);
                refreshPermissions();
            });
            m_page->addRow(row);
        }
        // The gap follows the Permissions section only when that section has rows.
        if (section == Section::Permissions) {
            auto *gap = new QWidget;
            gap->setObjectName(QStringLiteral("SectionGap"));
            gap->setFixedHeight(20);
            m_page->addRow(gap);
        }
    }
    // Cleared by the first rebuild after the window is shown, so later refreshes keep the scroll
    // position.
    if (m_shouldScrollToTopAfterNextRefresh) {
        m_page->scrollToTop();
        m_shouldScrollToTopAfterNextRefresh = false;
    }
    // Emitted after every rebuild, including those from activation and from button clicks.
    Q_EMIT rowsRebuilt();
}

} // namespace lumora
