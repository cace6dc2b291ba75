// SPDX-License-Identifier: MIT
#include "common/WindowActivationCoordinator.h"
#include "common/WindowActivationRequests.h"

#include "platform/x11/FakeWindowFocus.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace lumora;

// A fake window focus records every raise the coordinator makes, so pushes and taskbar flags can
// be counted without a real window manager.
class WindowActivationTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void activatePushesThreeTimesAndTurnsRegular();
    void windowClosedQuicklyIsNotPushedAgain();
    void closingTheLastWindowRestoresAccessory();
    void onlyUsableWindowsKeepTheRegularPolicy_data();
    void onlyUsableWindowsKeepTheRegularPolicy();
    void queuedActionsRunOnceByTheFirstRoad();

private:
    int pushesOf(QWidget *window) const
    {
        // Counts how often the fake focus was asked to activate this widget's native window.
        return static_cast<int>(m_focus->activatedWindows.count(window->windowHandle()));
    }

    std::unique_ptr<FakeWindowFocus> m_focus;
};

void WindowActivationTest::init()
{
    // A fresh fake for each test, installed before any activation so no push reaches an earlier
    // test's fake.
    m_focus = std::make_unique<FakeWindowFocus>();
    WindowActivationCoordinator::setWindowFocus(m_focus.get());
    // The policy is held by the coordinator across tests, so it is reset to Accessory before each
    // one.
    WindowActivationCoordinator::setActivationPolicy(ActivationPolicy::Accessory);
}

void WindowActivationTest::cleanup()
{
    // Deleting every top-level widget also ends their close observation, so counts start at zero
    // in the next test.
    for (QWidget *window : QApplication::topLevelWidgets())
        delete window;
    // The fake is about to be destroyed, so the coordinator must not keep its pointer.
    WindowActivationCoordinator::setWindowFocus(nullptr);
}

void WindowActivationTest::activatePushesThreeTimesAndTurnsRegular()
{
    WindowActivationCoordinator::activate(nullptr); // nothing happens
    QCOMPARE(WindowActivationCoordinator::activationPolicy(), ActivationPolicy::Accessory);

    auto *window = new QWidget;
    window->show();
    WindowActivationCoordinator::activate(window);
    QCOMPARE(WindowActivationCoordinator::activationPolicy(), ActivationPolicy::Regular);
    // The first push happens inside activate; the other two follow later, so only QTRY reaches
    // three.
    QCOMPARE(pushesOf(window), 1);
    QTRY_COMPARE(pushesOf(window), 3);
    // A further wait proves the pushes stop at three.
    QTest::qWait(100);
    QCOMPARE(pushesOf(window), 3);

    // Showing it again does not watch it twice.
    WindowActivationCoordinator::activate(window);
    QCOMPARE(WindowActivationCoordinator::closeObserverCount(), 1);
    // The regular policy takes windows into the taskbar.
    QCOMPARE(m_focus->skipTaskbar.value(window->windowHandle(), true), false);
}

void WindowActivationTest::windowClosedQuicklyIsNotPushedAgain()
{
    auto *window = new QWidget;
    window->show();
    WindowActivationCoordinator::activate(window);
    // Closing right after activating cancels the delayed pushes, so after 150 ms only the first
    // one has been made.
    window->close();
    QTest::qWait(150);
    QCOMPARE(pushesOf(window), 1);
}

void WindowActivationTest::closingTheLastWindowRestoresAccessory()
{
    auto *first = new QWidget;
    auto *second = new QWidget;
    first->show();
    second->show();
    WindowActivationCoordinator::activate(first);
    WindowActivationCoordinator::activate(second);
    // Each activated window is watched for closing separately.
    QCOMPARE(WindowActivationCoordinator::closeObserverCount(), 2);

    first->close();
    // The first close is given a moment to be handled before the policy is read.
    QTest::qWait(20);
    QCOMPARE(WindowActivationCoordinator::activationPolicy(), ActivationPolicy::Regular); // second still shown
    QCOMPARE(WindowActivationCoordinator::closeObserverCount(), 1);

    second->close();
    // Switching back to Accessory may happen after the close returns, hence the retrying
    // comparison.
    QTRY_COMPARE(WindowActivationCoordinator::activationPolicy(), ActivationPolicy::Accessory);
    QCOMPARE(WindowActivationCoordinator::closeObserverCount(), 0);

    // A closed window shown again is watched again.
    first->show();
    WindowActivationCoordinator::activate(first);
    QCOMPARE(WindowActivationCoordinator::closeObserverCount(), 1);
    delete first; // destroyed without closing: no dangling observation
    QCOMPARE(WindowActivationCoordinator::closeObserverCount(), 0);
}

void WindowActivationTest::onlyUsableWindowsKeepTheRegularPolicy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("keepsRegular");
    QTest::newRow("visible") << "visible" << true;
    QTest::newRow("hidden") << "hidden" << false;
    QTest::newRow("minimized") << "minimized" << false;
    QTest::newRow("takes no focus") << "no-focus" << false;
    QTest::newRow("popup") << "popup" << false;
    QTest::newRow("unmanaged, as the tray icon") << "unmanaged" << false;
}

void WindowActivationTest::onlyUsableWindowsKeepTheRegularPolicy()
{
    QFETCH(QString, kind);
    QFETCH(bool, keepsRegular);
    auto *window = new QWidget;
    // Flags are set before the window is shown so they apply to its native window.
    if (kind == QLatin1String("no-focus"))
        window->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    if (kind == QLatin1String("popup"))
        window->setWindowFlags(Qt::Popup);
    if (kind == QLatin1String("unmanaged"))
        window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    if (kind == QLatin1String("minimized"))
        window->showMinimized();
    else if (kind != QLatin1String("hidden"))
        window->show();
    WindowActivationCoordinator::setActivationPolicy(ActivationPolicy::Regular);
    // Only a visible, unminimized, focusable, managed, non-popup window keeps Regular; each row
    // removes one of these conditions.
    WindowActivationCoordinator::restoreAccessoryPolicyIfNeeded();
    QCOMPARE(WindowActivationCoordinator::activationPolicy(),
             keepsRegular ? ActivationPolicy::Regular : ActivationPolicy::Accessory);
}

void WindowActivationTest::queuedActionsRunOnceByTheFirstRoad()
{
    WindowActivationRequests requests;
    int firstRuns = 0;
    int secondRuns = 0;
    // Each request returns its own id, used below to ask whether it is still pending.
    const QUuid first = requests.requestWindowActivation([&] { ++firstRuns; });
    const QUuid second = requests.requestWindowActivation([&] { ++secondRuns; });
    // Never inside the call.
    QCOMPARE(firstRuns + secondRuns, 0);
    // Both requests wait until activation or the fallback, whichever comes first.
    QCOMPARE(requests.pendingCount(), 2);

    // Becoming active runs both, each once; the later roads find nothing.
    requests.handleApplicationDidBecomeActive();
    QCOMPARE(firstRuns, 1);
    QCOMPARE(secondRuns, 1);
    QVERIFY(!requests.isPending(first));
    QVERIFY(!requests.isPending(second));
    // Over one second of waiting, so a fallback that ran the actions again would be counted.
    QTest::qWait(1100);
    QCOMPARE(firstRuns, 1);
    QCOMPARE(secondRuns, 1);

    // Without activation the action still runs, promptly, once.
    int thirdRuns = 0;
    requests.requestWindowActivation([&] { ++thirdRuns; });
    // Without any activation the fallback runs the action within one second.
    QTRY_COMPARE_WITH_TIMEOUT(thirdRuns, 1, 1000);
    QTest::qWait(1100);
    QCOMPARE(thirdRuns, 1);
}

QTEST_MAIN(WindowActivationTest)
#include "tst_windowactivation.moc"
