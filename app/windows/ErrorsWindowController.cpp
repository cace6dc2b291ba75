// SPDX-License-Identifier: MIT
#include "windows/ErrorsWindowController.h"

#include "windows/ScrollingListPage.h"
#include "windows/WindowStyle.h"

#include "common/ErrorLogManager.h"
#include "common/WindowActivationCoordinator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

namespace {

// One entry: title, where and when, the details (aligned to the top, beside the buttons),
// Copy, which takes the whole entry as text, and Remove.
class ErrorRowView final : public QWidget {
public:
    ErrorRowView(const ErrorLogEntry &entry, const QString &formattedTimestamp)
    {
        setObjectName(QStringLiteral("ErrorRow"));
        const QString originText = entry.source + QStringLiteral(" \u00B7 ") + formattedTimestamp;
        auto *title = WindowStyle::label(entry.title, 13, QFont::DemiBold);
        title->setObjectName(QStringLiteral("title"));
        auto *origin = WindowStyle::label(originText, 11, QFont::Normal, WindowStyle::Tone::Secondary);
        origin->setObjectName(QStringLiteral("origin"));
        auto *detail = WindowStyle::wrappingLabel(entry.detail, 12, QFont::Normal, WindowStyle::Tone::Primary);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        copyButton = WindowStyle::smallButton(QStringLiteral("Copy"));
        copyButton->setObjectName(QStringLiteral("copyButton"));
        copyButton->setToolTip(QStringLiteral("Copy the title, origin and details"));
        copyText = entry.title + QLatin1Char('\n') + originText
            + (entry.detail.isEmpty() ? QString() : QLatin1Char('\n') + entry.detail);
        removeButton = WindowStyle::smallButton(QStringLiteral("Remove"));
        removeButton->setObjectName(QStringLiteral("removeButton"));
        removeButton->setToolTip(QStringLiteral("Remove"));

        auto *labels = new QVBoxLayout;
        labels->setSpacing(5);
        labels->addWidget(title);
        labels->addWidget(origin);
        labels->addWidget(detail);
        labels->addStretch(1);
        auto *buttons = new QVBoxLayout;
        buttons->setSpacing(6);
        buttons->addWidget(copyButton);
        buttons->addWidget(removeButton);
        buttons->addStretch(1);
        auto *content = new QHBoxLayout;
        content->setSpacing(16);
        content->addLayout(labels, 1);
        content->addLayout(buttons, 0);

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 14, 0, 0);
        layout->setSpacing(14);
        layout->addLayout(content);
        layout->addWidget(WindowStyle::separator());
        // Only once it is in the row: shown before, it would be a window of its own.
        if (entry.detail.isEmpty())
            detail->hide();
    }

    QPushButton *copyButton;
    QPushButton *removeButton;
    QString copyText;
};

} // namespace

ErrorsWindowController::ErrorsWindowController(QObject *parent) : QObject(parent)
{
    m_page = new ScrollingListPage(QStringLiteral("Errors"),
                                   QStringLiteral("Problems stay here until you remove them, so you can make sense of "
                                                  "issues long after they first happened."));
    // Tall enough for three entries with a few lines of detail each, without scrolling.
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
    m_removeAllButton->setEnabled(!entries.isEmpty());
    m_page->clearRows();
    if (entries.isEmpty()) {
        auto *empty = WindowStyle::wrappingLabel(QStringLiteral("No stored errors."), 12);
        empty->setObjectName(QStringLiteral("emptyText"));
        m_page->addRow(empty);
        return;
    }
    const QLocale locale = QLocale::system();
    for (const ErrorLogEntry &entry : entries) {
        const QString when = locale.toString(entry.recordedAt.toLocalTime(), QLocale::ShortFormat);
        auto *row = new ErrorRowView(entry, when);
        const QUuid id = entry.id;
        connect(row->removeButton, &QPushButton::clicked, this, [id] { ErrorLogManager::shared().dismiss(id); });
        connect(row->copyButton, &QPushButton::clicked, this,
                [text = row->copyText] { QGuiApplication::clipboard()->setText(text); });
        m_page->addRow(row);
    }
}

} // namespace lumora
