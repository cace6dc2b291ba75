// SPDX-License-Identifier: MIT
#include "windows/ErrorsWindowController.h"

#include "windows/ScrollingListPage.h"
#include "windows/WindowStyle.h"

#include "common/ErrorLogManager.h"
#include "common/WindowActivationCoordinator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace lumora {

namespace {

// One entry: its title, where and when, and its details, with Remove below them and a
// separator along the bottom.
class ErrorRowView final : public QWidget {
public:
    ErrorRowView(const ErrorLogEntry &entry, const QString &formattedTimestamp) : entryIdentifier(entry.id)
    {
        setObjectName(QStringLiteral("ErrorRow"));
        auto *title = WindowStyle::label(entry.title, 13, QFont::DemiBold);
        title->setObjectName(QStringLiteral("title"));
        auto *origin = WindowStyle::label(entry.source + QStringLiteral(" \u00B7 ") + formattedTimestamp, 11,
                                          QFont::Normal, WindowStyle::Tone::Secondary);
        origin->setObjectName(QStringLiteral("origin"));
        auto *detail = WindowStyle::wrappingLabel(entry.detail, 12, QFont::Normal, WindowStyle::Tone::Primary);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // As tall as its lines at the row's width: a label's own guess of its height (made
        // for another width) would leave blank lines above a short detail.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        detail->setSizePolicy(policy);
        removeButton = WindowStyle::smallButton(QStringLiteral("Remove"));
        removeButton->setObjectName(QStringLiteral("removeButton"));
        removeButton->setToolTip(QStringLiteral("Remove"));

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 18, 0, 0);
        layout->setSpacing(5);
        layout->addWidget(title);
        layout->addWidget(origin);
        layout->addWidget(detail);
        layout->addSpacing(10 - 5);
        layout->addWidget(removeButton, 0, Qt::AlignLeft);
        layout->addSpacing(20 - 5);
        auto *separator = WindowStyle::separator();
        separator->setObjectName(QStringLiteral("separator"));
        layout->addWidget(separator);
        // Only once it is in the row: shown before, it would be a window of its own.
        if (entry.detail.isEmpty())
            detail->hide();
    }

    const QUuid entryIdentifier;
    QPushButton *removeButton;
};

} // namespace

ErrorsWindowController::ErrorsWindowController(QObject *parent) : QObject(parent)
{
    m_page = new ScrollingListPage(QStringLiteral("Errors"),
                                   QStringLiteral("Problems stay here until you remove them, so you can make sense of "
                                                  "issues long after they first happened."));
    // A longer log scrolls.
    m_page->makeWindow(QStringLiteral("Errors"), windowSize, QStringLiteral("LumoraErrors"));
    m_removeAllButton = new QPushButton(QStringLiteral("Remove All"));
    m_removeAllButton->setObjectName(QStringLiteral("removeAllButton"));
    m_removeAllButton->setToolTip(QStringLiteral("Remove all stored errors"));
    m_removeAllButton->setAutoDefault(false);
    connect(m_removeAllButton, &QPushButton::clicked, this, [] {
        if (!ErrorLogManager::shared().entries().isEmpty())
            ErrorLogManager::shared().removeAllEntries();
    });
    m_page->footer()->insertWidget(0, m_removeAllButton);

    // Hidden or shown, the list follows the log.
    connect(&ErrorLogManager::shared(), &ErrorLogManager::didChange, this,
            [this] { rebuildRows(ErrorLogManager::shared().entries()); });
    rebuildRows(ErrorLogManager::shared().entries());
}

ErrorsWindowController::~ErrorsWindowController()
{
    delete m_page;
}

QWidget *ErrorsWindowController::window() const
{
    return m_page;
}

void ErrorsWindowController::showErrorsWindow()
{
    m_page->show();
    WindowActivationCoordinator::activate(m_page);
    rebuildRows(ErrorLogManager::shared().entries());
    m_page->closeButton()->setFocus(Qt::OtherFocusReason);
}

void ErrorsWindowController::rebuildRows(const QList<ErrorLogEntry> &entries)
{
    // The entry whose Remove has the focus, and its place in the list.
    std::optional<QUuid> focusedEntry;
    qsizetype focusedPlace = 0;
    const QList<QWidget *> before = m_page->rows();
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (auto *row = dynamic_cast<ErrorRowView *>(before[i]); row && row->removeButton->hasFocus()) {
            focusedEntry = row->entryIdentifier;
            focusedPlace = i;
        }
    }
    m_removeAllButton->setEnabled(!entries.isEmpty());
    m_page->clearRows();
    QList<ErrorRowView *> rows;
    const QLocale locale = QLocale::system();
    for (const ErrorLogEntry &entry : entries) {
        const QString when = locale.toString(entry.recordedAt.toLocalTime(), QLocale::ShortFormat);
        auto *row = new ErrorRowView(entry, when);
        const QUuid id = entry.id;
        connect(row->removeButton, &QPushButton::clicked, this, [id] { ErrorLogManager::shared().dismiss(id); });
        m_page->addRow(row);
        rows.append(row);
        if (focusedEntry == id)
            focusedPlace = rows.size() - 1;
    }
    if (entries.isEmpty()) {
        auto *empty = WindowStyle::wrappingLabel(QStringLiteral("No stored errors."), 12);
        empty->setObjectName(QStringLiteral("emptyText"));
        m_page->addRow(empty);
    }
    // The keyboard keeps its place too: a Remove that had the focus hands it to the same entry's
    // Remove, or, when that entry is gone, to the one now in its place (the one before, when it
    // was the last), or to Close when no entry is left.
    if (!focusedEntry)
        return;
    if (rows.isEmpty())
        m_page->closeButton()->setFocus(Qt::OtherFocusReason);
    else
        rows.at(std::min(focusedPlace, rows.size() - 1))->removeButton->setFocus(Qt::OtherFocusReason);
}

} // namespace lumora
