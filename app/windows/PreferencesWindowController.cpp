// SPDX-License-Identifier: MIT
#include "windows/PreferencesWindowController.h"

#include "windows/PermissionsWindowController.h"
#include "windows/PreferencesView.h"
#include "windows/WindowStyle.h"
#include "windows/ScrollingListPage.h"
#include "windows/WindowPlacement.h"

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

// Key under which persist writes the size as "{width, height}" text and savedContentSize reads it
// back, so both must use this same key.
const QString contentSizeKey = QStringLiteral("PreferencesWindowContentSize");

// Copies the rectangle into the debug response's x, y, width and height fields, in that order.
DebugWindowRect debugRect(const QRectF &rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

} // namespace

PreferencesWindowController::PreferencesWindowController(QObject *parent) : QObject(parent)
{
    // The window has no parent and is deleted by the destructor; m_window is a QPointer, so the
    // checks in the timer callback and in debugFrameResponse see null if the widget is destroyed
    // some other way.
    m_window = new QWidget;
    m_window->setObjectName(QStringLiteral("PreferencesWindow"));
    m_window->setWindowTitle(WindowStyle::windowTitle(QStringLiteral("Preferences")));
    m_window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
                             | Qt::WindowMaximizeButtonHint);
    m_view = new PreferencesView;
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The same 640×360 minimum bounds savedContentSize and fittedToScreen, so no stored or fitted
    // size goes below what the window itself accepts.
    m_window->setMinimumSize(minimumContentSize);
    m_window->resize(defaultContentSize);
    // The view may run this callback after the controller is gone; the QPointer then turns the
    // click into nothing. The permissions window is created only on the first click.
    m_view->onOpenPermissions = [self = QPointer<PreferencesWindowController>(this)] {
        if (self)
            self->permissionsWindowController()->showPermissionsWindow();
    };
    // Each user Resize restarts this timer, so a drag stores only the size from 300 ms after its
    // last resize event.
    m_persistTimer.setSingleShot(true);
    m_persistTimer.setInterval(300);
    connect(&m_persistTimer, &QTimer::timeout, this, [this] {
        if (m_window)
            persist(m_window->size());
    });
    // Filtering the window's own events is what lets eventFilter see its Resize events.
    m_window->installEventFilter(this);
    WindowStyle::addCloseShortcuts(m_window);
}

PreferencesWindowController::~PreferencesWindowController()
{
    // The layout reparented m_view into the window, so deleting the window deletes the view too.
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
    // The event is only observed, never consumed.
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
    // Fractional text is rounded, e.g. "{640.6, 480.2}" gives 641×480; negative numbers match the
    // pattern but fail the minimum check below.
    const QSize size(qRound(match.captured(1).toDouble()), qRound(match.captured(2).toDouble()));
    // A size below 640 wide or 360 high is treated as absent rather than clamped, so the computed
    // preferred size is used instead.
    if (size.width() < minimumContentSize.width() || size.height() < minimumContentSize.height())
        return std::nullopt;
    return size;
}

void PreferencesWindowController::persist(QSize contentSize)
{
    // Written in the brace format that savedContentSize parses back, e.g. "{700, 500}".
    UserDefaults::standard().setValue(contentSizeKey,
                                      QStringLiteral("{%1, %2}").arg(contentSize.width()).arg(contentSize.height()));
}

std::optional<QRect> PreferencesWindowController::initialVisibleFrame() const
{
    // Null when there is no usable screen frame; callers then skip fitting and centring.
    return WindowPlacement::visibleFrame(m_window);
}

int PreferencesWindowController::titleBarHeight() const
{
    const QMargins margins = WindowPlacement::frameMargins(m_window);
    // Top plus bottom margins give the whole vertical frame, which is subtracted from the screen
    // height to leave room for the content.
    return margins.top() + margins.bottom();
}

QSize PreferencesWindowController::preferredInitialContentSize(QSize defaultSize,
                                                               const std::optional<QRect> &visibleFrame)
{
    if (!visibleFrame)
        return defaultSize;
    // Measured at the default size; the view gets its own size back, since the window's layout
    // does not lay it out again when the window keeps its size.
    const QSize viewSize = m_view->size();
    m_view->resize(defaultSize);
    m_view->layout()->activate();
    // The needed height is the column plus the chrome plus 48 pixels. Example: column 520 and
    // chrome 100 give 668; with a 900-pixel frame and a 30-pixel title bar the cap is max(440,
    // 870), so the result is 668. With a 600-pixel frame the cap is max(440, 570), so the result
    // is 570.
    const int needed = m_view->columnHeight() + m_view->chromeHeight() + 48;
    m_view->resize(viewSize);
    m_view->layout()->activate();
    const int height = std::max(defaultSize.height(), needed);
    // The cap never goes below the default height, so on a very small screen the result can exceed
    // the room left; fittedToScreen shrinks it afterwards.
    return {defaultSize.width(),
            std::min(height, std::max(defaultSize.height(), visibleFrame->height() - titleBarHeight()))};
}

QSize PreferencesWindowController::fittedToScreen(QSize contentSize) const
{
    const auto visible = initialVisibleFrame();
    if (!visible)
        return contentSize;
    const int room = visible->height() - titleBarHeight();
    // Example: with 650 pixels of room, a 700-high size becomes 650; with only 300 pixels of room,
    // the 360 minimum wins.
    return {contentSize.width(), std::max(minimumContentSize.height(), std::min(contentSize.height(), room))};
}

void PreferencesWindowController::positionInitialWindowFrame(QSize contentSize)
{
    if (const auto visible = initialVisibleFrame())
        WindowPlacement::centre(m_window, *visible, contentSize);
}

void PreferencesWindowController::showPreferencesWindow()
{
    // These refreshes run before the size is measured, so any change they make to the column is
    // part of the measured height.
    m_view->refreshQuickTaskBackend();
    m_view->refreshVoicePromptRewriteModel();
    m_view->refreshPresets();
    // Only the first showing centres the window and schedules the placement callback; later
    // showings resize the window but leave it where it is.
    const bool first = !m_hasPresentedWindow;
    const auto saved = savedContentSize();
    // A size stored on a larger screen is shown within this one (and stays stored).
    const QSize size =
        fittedToScreen(saved ? *saved : preferredInitialContentSize(defaultContentSize, initialVisibleFrame()));
    // Raised around the programmatic resize and the showing, so eventFilter does not start the
    // persist timer for sizes that this code applies itself.
    m_isApplyingContentSize = true;
    m_window->resize(size);
    if (first)
        positionInitialWindowFrame(size);
    if (first) {
        // The window manager's frame of this window is known only once it has framed it (the
        // frame of another window, if any, stood in for it so far): then the window is fitted
        // to the screen again, centred, and that size is the one stored.
        new WindowPlacement(m_window, [this, size, storeSize = !saved] {
            const QSize fitted = fittedToScreen(size);
            m_isApplyingContentSize = true;
            m_window->resize(fitted);
            positionInitialWindowFrame(fitted);
            m_isApplyingContentSize = false;
            if (storeSize)
                persist(fitted);
        });
    }
    m_window->show();
    m_window->raise();
    WindowActivationCoordinator::activate(m_window);
    // With no stored size, the computed size is stored at once, so the first showing always leaves
    // a size behind.
    if (!saved)
        persist(size);
    m_isApplyingContentSize = false;
    m_hasPresentedWindow = true;
    m_view->refreshPermissionSummary();
    m_view->scrollToTop();
    m_view->focusCloseButton();
    // A second scroll to the top, run after the event loop has handled the showing. It is skipped
    // if the view no longer exists.
    QTimer::singleShot(0, m_view, [view = QPointer<PreferencesView>(m_view)] {
        if (view)
            view->scrollToTop();
    });
}

std::optional<DebugWindowFrameResponse> PreferencesWindowController::debugFrameResponse()
{
    // Reporting always shows and refreshes the window first, as a side effect.
    showPreferencesWindow();
    if (!m_window)
        return std::nullopt;
    DebugWindowFrameResponse response;
    response.target = DebugWindowTarget::Preferences;
    response.windowNumber = qint64(m_window->winId());
    // frame includes the window manager's decorations and contentFrame is the client area; both
    // are converted to y-up screen space.
    response.frame = debugRect(ScreenSpace::fromQt(QRectF(m_window->frameGeometry())));
    response.contentFrame = debugRect(ScreenSpace::fromQt(QRectF(m_window->geometry())));
    // With no screen, screenVisibleFrame keeps its default value.
    if (QScreen *screen = ScreenSpace::screenOf(m_window))
        response.screenVisibleFrame = debugRect(ScreenSpace::visibleFrame(screen));
    return response;
}

} // namespace lumora
