// SPDX-License-Identifier: MIT
#include "windows/PreferencesWindowController.h"

#include "windows/PermissionsWindowController.h"
#include "windows/PreferencesView.h"
#include "windows/WindowStyle.h"
#include "windows/ScrollingListPage.h"

#include "common/WindowActivationCoordinator.h"
#include "composer/ScreenSpace.h"

#include "lumora/UserDefaults.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace lumora {

namespace {

const QString contentSizeKey = QStringLiteral("PreferencesWindowContentSize");

DebugWindowRect debugRect(const QRectF &rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

} // namespace

PreferencesWindowController::PreferencesWindowController(QObject *parent) : QObject(parent)
{
    m_window = new QWidget;
    m_window->setObjectName(QStringLiteral("PreferencesWindow"));
    m_window->setWindowTitle(WindowStyle::windowTitle(QStringLiteral("Preferences")));
    m_window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                             Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    m_view = new PreferencesView;
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_window->setMinimumSize(minimumContentSize);
    m_window->resize(defaultContentSize);
    m_view->onOpenPermissions = [self = QPointer<PreferencesWindowController>(this)] {
        if (self)
            self->permissionsWindowController()->showPermissionsWindow();
    };
    m_persistTimer.setSingleShot(true);
    m_persistTimer.setInterval(300);
    connect(&m_persistTimer, &QTimer::timeout, this, [this] {
        if (m_window)
            persist(m_window->size());
    });
    m_window->installEventFilter(this);
}

PreferencesWindowController::~PreferencesWindowController()
{
    delete m_window;
}

QWidget *PreferencesWindowController::window() const
{
    return m_window;
}

PermissionsWindowController *PreferencesWindowController::permissionsWindowController()
{
    if (!m_permissions)
        m_permissions = std::make_unique<PermissionsWindowController>();
    return m_permissions.get();
}

bool PreferencesWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Sizes that showing the window applies are not the user's choice.
    if (watched == m_window && event->type() == QEvent::Resize && !m_isApplyingContentSize && m_window->isVisible())
        m_persistTimer.start();
    return QObject::eventFilter(watched, event);
}

std::optional<QSize> PreferencesWindowController::savedContentSize()
{
    // The "{width, height}" text of a size.
    static const QRegularExpression format(QStringLiteral("^\\{\\s*(-?[0-9.]+)\\s*,\\s*(-?[0-9.]+)\\s*\\}$"));
    const auto stored = UserDefaults::standard().string(contentSizeKey);
    if (!stored)
        return std::nullopt;
    const QRegularExpressionMatch match = format.match(*stored);
    if (!match.hasMatch())
        return std::nullopt;
    const QSize size(qRound(match.captured(1).toDouble()), qRound(match.captured(2).toDouble()));
    if (size.width() < minimumContentSize.width() || size.height() < minimumContentSize.height())
        return std::nullopt;
    return size;
}

void PreferencesWindowController::persist(QSize contentSize)
{
    UserDefaults::standard().setValue(contentSizeKey,
                                      QStringLiteral("{%1, %2}").arg(contentSize.width()).arg(contentSize.height()));
}

std::optional<QRect> PreferencesWindowController::initialVisibleFrame() const
{
    QScreen *screen = m_window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry();
}

QSize PreferencesWindowController::preferredInitialContentSize(QSize defaultSize, const std::optional<QRect> &visibleFrame)
{
    if (!visibleFrame)
        return defaultSize;
    m_view->resize(defaultSize);
    m_view->layout()->activate();
    const int needed = m_view->columnHeight() + m_view->chromeHeight() + 48;
    const int height = std::max(defaultSize.height(), needed);
    // The window's title bar takes some of the screen as well.
    const int titleBar = std::max(0, m_window->frameGeometry().height() - m_window->height());
    if (height + titleBar <= visibleFrame->height())
        return {defaultSize.width(), height};
    return {defaultSize.width(), std::max(defaultSize.height(), visibleFrame->height() - titleBar)};
}

void PreferencesWindowController::positionInitialWindowFrame(QSize contentSize)
{
    const auto visible = initialVisibleFrame();
    if (!visible)
        return;
    const QMargins frameMargins(0, std::max(0, m_window->frameGeometry().height() - m_window->height()), 0, 0);
    const QSize frameSize = contentSize.grownBy(frameMargins);
    int x = visible->center().x() - frameSize.width() / 2;
    x = std::min(std::max(x, visible->left()), visible->right() + 1 - frameSize.width());
    int y = visible->center().y() - frameSize.height() / 2;
    y = std::min(std::max(y, visible->top()), visible->bottom() + 1 - frameSize.height());
    m_window->move(x, y);
}

void PreferencesWindowController::showPreferencesWindow()
{
    m_view->refreshQuickTaskBackend();
    m_view->refreshVoicePromptRewriteModel();
    m_view->refreshPresets();
    const bool first = !m_hasPresentedWindow;
    const QSize size = savedContentSize().value_or(preferredInitialContentSize(defaultContentSize, initialVisibleFrame()));
    m_isApplyingContentSize = true;
    m_window->resize(size);
    if (first)
        positionInitialWindowFrame(size);
    m_window->show();
    m_window->raise();
    WindowActivationCoordinator::activate(m_window);
    persist(size);
    m_isApplyingContentSize = false;
    m_hasPresentedWindow = true;
    m_view->refreshPermissionSummary();
    m_view->scrollToTop();
    m_view->closeButton()->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(0, m_view, [view = QPointer<PreferencesView>(m_view)] {
        if (view)
            view->scrollToTop();
    });
}

std::optional<DebugWindowFrameResponse> PreferencesWindowController::debugFrameResponse()
{
    showPreferencesWindow();
    if (!m_window)
        return std::nullopt;
    DebugWindowFrameResponse response;
    response.target = DebugWindowTarget::Preferences;
    response.windowNumber = qint64(m_window->winId());
    response.frame = debugRect(ScreenSpace::fromQt(QRectF(m_window->frameGeometry())));
    response.contentFrame = debugRect(ScreenSpace::fromQt(QRectF(m_window->geometry())));
    if (QScreen *screen = ScreenSpace::screenOf(m_window))
        response.screenVisibleFrame = debugRect(ScreenSpace::visibleFrame(screen));
    return response;
}

} // namespace lumora
