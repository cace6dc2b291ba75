// SPDX-License-Identifier: MIT
// The shell's answers around its auxiliary windows: when the editor set-up is offered and what
// the user is told instead, the prompt as a window beside the others, and the notification
// answers that must do nothing.
#include "shell/ApplicationShortcuts.h"
#include "shell/AuxiliaryWindows.h"
#include "shell/ErrorAlertPresenter.h"
#include "shell/QuickTaskResults.h"

#include "agents/QuickTaskManager.h"
#include "common/ErrorLogManager.h"
#include "common/WindowActivationRequests.h"
#include "platform/desktop/RecordingAlertPresenter.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "windows/EditorIntegrationPromptWindowController.h"

#include "lumora/UserDefaults.h"
#include "../support/TestHome.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace lumora;
using Trigger = EditorIntegrationPromptTrigger;

Q_DECLARE_METATYPE(EditorIntegrationPromptTrigger)

namespace {

// The shell's auxiliary windows, with their alerts recorded instead of shown.
struct Shell {
    explicit Shell(bool composing = false) : windows({alerts, activation, errors, [composing] { return composing; }}) {}

    RecordingAlertPresenter alerts;
    const ErrorAlertPresenter errors{alerts};
    WindowActivationRequests activation;
    AuxiliaryWindows windows;
};

} // namespace

class ShellWindowsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void setUpOfferFollowsStatusAndTrigger_data();
    void setUpOfferFollowsStatusAndTrigger();
    void promptWaitsBesideOtherWindows();
    void failedInstallIsOfferedAgain_data();
    void failedInstallIsOfferedAgain();
    void notificationAnswers_data();
    void notificationAnswers();
    void applicationKeysInEveryWindow();

private:
    std::unique_ptr<lumora::test::TestHome> m_home;
};

void ShellWindowsTest::init()
{
    m_home = std::make_unique<lumora::test::TestHome>();
    m_home->enter();
}

void ShellWindowsTest::setUpOfferFollowsStatusAndTrigger_data()
{
    QTest::addColumn<QByteArray>("startupText"); // written to every start-up file the shell may read
    QTest::addColumn<bool>("helperInstalled");
    QTest::addColumn<bool>("suppressed");
    QTest::addColumn<bool>("composing");
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<bool>("prompted");
    QTest::addColumn<QString>("alert"); // the message of the alert shown instead, if any
    const QByteArray elsewhere = "export VISUAL=vim\n";
    const QByteArray ours = "export VISUAL=\"$HOME/.local/bin/lumora-edit\"\n";
    QTest::newRow("not set up, automatic")
        << QByteArray() << false << false << false << Trigger::Automatic << true << "";
    QTest::newRow("not set up, dismissed for good")
        << QByteArray() << false << true << false << Trigger::Automatic << false << "";
    QTest::newRow("not set up, a composer open")
        << QByteArray() << false << false << true << Trigger::Automatic << false << "";
    QTest::newRow("helper missing, manual") << ours << false << false << false << Trigger::Manual << true << "";
    QTest::newRow("installed, automatic") << ours << true << false << false << Trigger::Automatic << false << "";
    QTest::newRow("installed, manual") << ours << true << false << false << Trigger::Manual << false
                                       << "Lumora is already set up.";
    QTest::newRow("elsewhere, automatic") << elsewhere << false << false << false << Trigger::Automatic << false << "";
    QTest::newRow("elsewhere, manual") << elsewhere << false << false << false << Trigger::Manual << false
                                       << "Another editor is already configured.";
}

void ShellWindowsTest::setUpOfferFollowsStatusAndTrigger()
{
    QFETCH(QByteArray, startupText);
    QFETCH(bool, helperInstalled);
    QFETCH(bool, suppressed);
    QFETCH(bool, composing);
    QFETCH(Trigger, trigger);
    QFETCH(bool, prompted);
    QFETCH(QString, alert);
    for (const char *name : {".bashrc", ".zshrc", ".profile"}) {
        if (startupText.isEmpty())
            continue;
        QFile file(QDir(m_home->home()).filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(startupText);
    }
    if (helperInstalled) {
        QVERIFY(QDir().mkpath(QDir(m_home->home()).filePath(".local/bin")));
        QFile helper(QDir(m_home->home()).filePath(".local/bin/lumora-edit"));
        QVERIFY(helper.open(QIODevice::WriteOnly));
        QVERIFY(helper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    UserDefaults::standard().setValue("EditorIntegrationPromptSuppressed", suppressed);

    Shell shell(composing);
    AuxiliaryWindows &windows = shell.windows;
    const QList<Alert> &alerts = shell.alerts.alerts;
    windows.presentEditorIntegrationPromptIfNeeded(trigger);
    EditorIntegrationPromptWindowController *prompt = windows.setUpPrompt();
    QCOMPARE(prompt != nullptr, prompted);
    if (prompted) {
        QVERIFY(prompt->isVisible());
        const QString headline = prompt->findChild<QLabel *>("headline")->text();
        QVERIFY2(headline.contains("Lumora"), qPrintable(headline));
        prompt->cancelButton()->click();
        QTRY_VERIFY(!windows.setUpPrompt());
    }
    QCOMPARE(alerts.size(), alert.isEmpty() ? 0 : 1);
    if (!alert.isEmpty()) {
        QCOMPARE(alerts.first().message, alert);
        QCOMPARE(alerts.first().style, Alert::Style::Informational);
    }
    // "Cancel" changes nothing: a later start offers it again.
    QCOMPARE(UserDefaults::standard().boolean("EditorIntegrationPromptSuppressed"), std::optional<bool>(suppressed));
}

void ShellWindowsTest::promptWaitsBesideOtherWindows()
{
    UserDefaults::standard().remove("EditorIntegrationPromptSuppressed");
    Shell shell;
    AuxiliaryWindows &windows = shell.windows;
    windows.presentEditorIntegrationPromptIfNeeded(Trigger::Automatic);
    QPointer<EditorIntegrationPromptWindowController> prompt = windows.setUpPrompt();
    QVERIFY(prompt && prompt->isVisible());
    // Not modal: the rest of the application (the tray menu, a composer) goes on meanwhile.
    QVERIFY(!prompt->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The two ways of saying no: "Cancel" at the right beside Install, and at the left a
    // "Cancel" with "and don't ask again" just beside it.
    QCOMPARE(prompt->cancelButton()->text(), QStringLiteral("Cancel"));
    QCOMPARE(prompt->suppressButton()->text(), QStringLiteral("Cancel"));
    QCOMPARE(prompt->suppressLabel()->text(), QStringLiteral("and don't ask again"));
    const QRect suppress(prompt->suppressButton()->mapTo(prompt, QPoint(0, 0)), prompt->suppressButton()->size());
    const QRect label(prompt->suppressLabel()->mapTo(prompt, QPoint(0, 0)), prompt->suppressLabel()->size());
    const QRect cancel(prompt->cancelButton()->mapTo(prompt, QPoint(0, 0)), prompt->cancelButton()->size());
    const QRect install(prompt->installButton()->mapTo(prompt, QPoint(0, 0)), prompt->installButton()->size());
    QCOMPARE(suppress.left(), 24);
    QCOMPARE(label.left() - suppress.right() - 1, 8);
    QVERIFY(qAbs(label.center().y() - suppress.center().y()) <= 1);
    // Whole, not cut short.
    QVERIFY(prompt->suppressLabel()->fontMetrics().horizontalAdvance(prompt->suppressLabel()->text())
            <= prompt->suppressLabel()->contentsRect().width());
    QVERIFY(label.right() < cancel.left());
    QVERIFY(cancel.right() < install.left());
    QCOMPARE(prompt->width() - install.right() - 1, 24);
    // Asked again while it waits (from Preferences): the same prompt, not a second one.
    windows.presentEditorIntegrationPromptIfNeeded(Trigger::Manual);
    QCOMPARE(windows.setUpPrompt(), prompt.data());
    prompt->suppressButton()->click();
    QTRY_VERIFY(!prompt);
    QCOMPARE(UserDefaults::standard().boolean("EditorIntegrationPromptSuppressed"), std::optional<bool>(true));
    windows.presentEditorIntegrationPromptIfNeeded(Trigger::Automatic);
    QVERIFY(!windows.setUpPrompt());
}

void ShellWindowsTest::failedInstallIsOfferedAgain_data()
{
    QTest::addColumn<QVariant>("suppressed"); // what "EditorIntegrationPromptSuppressed" held
    QTest::newRow("never answered") << QVariant();
    QTest::newRow("asked for again in Preferences") << QVariant(false);
}

void ShellWindowsTest::failedInstallIsOfferedAgain()
{
    QFETCH(QVariant, suppressed);
    // Every start-up file the shell may read is read-only: Install fails.
    for (const char *name : {".bashrc", ".zshrc", ".profile"}) {
        const QString path = QDir(m_home->home()).filePath(QString::fromLatin1(name));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("export A=1\n");
        file.close();
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    }
    if (suppressed.isValid())
        UserDefaults::standard().setValue("EditorIntegrationPromptSuppressed", suppressed.toBool());
    else
        UserDefaults::standard().remove("EditorIntegrationPromptSuppressed");

    Shell shell;
    AuxiliaryWindows &windows = shell.windows;
    windows.presentEditorIntegrationPromptIfNeeded(Trigger::Automatic);
    QPointer<EditorIntegrationPromptWindowController> prompt = windows.setUpPrompt();
    QVERIFY(prompt);
    prompt->installButton()->click();
    QTRY_VERIFY(!prompt);

    // The alert says what failed, and only that; nothing is written to the settings.
    const QList<Alert> &alerts = shell.alerts.alerts;
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts.first().message, QStringLiteral("Failed to install editor integration."));
    const QString why = alerts.first().informativeText;
    QVERIFY2(why.startsWith("Could not update the shell configuration file. ") && why.endsWith("” is read-only."),
             qPrintable(why));
    QCOMPARE(ErrorLogManager::shared().entries().first().detail, why);
    const std::optional<bool> stored = UserDefaults::standard().boolean("EditorIntegrationPromptSuppressed");
    QCOMPARE(stored.has_value(), suppressed.isValid());
    if (stored)
        QCOMPARE(*stored, suppressed.toBool());

    // As at the next start: the set-up is offered again.
    windows.presentEditorIntegrationPromptIfNeeded(Trigger::Automatic);
    QVERIFY(windows.setUpPrompt());
    QVERIFY(windows.setUpPrompt()->isVisible());
    windows.setUpPrompt()->cancelButton()->click();
    QTRY_VERIFY(!windows.setUpPrompt());
    ErrorLogManager::shared().removeAllEntries();
}

void ShellWindowsTest::notificationAnswers_data()
{
    QTest::addColumn<QVariantMap>("userInfo");
    QTest::addColumn<QString>("action");
    const QString unknown = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QTest::newRow("no session") << QVariantMap{} << "QuickTaskCopyFinalResponse";
    QTest::newRow("not a UUID") << QVariantMap{{"QuickTaskSessionIdentifier", "../../x"}}
                                << "QuickTaskCopyFinalResponse";
    QTest::newRow("a session that is gone")
        << QVariantMap{{"QuickTaskSessionIdentifier", unknown}} << "QuickTaskCopyFinalResponse";
    QTest::newRow("another action") << QVariantMap{{"QuickTaskSessionIdentifier", unknown}} << "Snooze";
}

void ShellWindowsTest::notificationAnswers()
{
    QFETCH(QVariantMap, userInfo);
    QFETCH(QString, action);
    RecordingAlertPresenter alerts;
    QuickTaskManager quickTasks;
    QuickTaskResults answers(quickTasks, nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    answers.handleResponse({QStringLiteral("id"), action, userInfo});
    // Only an answer naming a session that has an answer copies it (shown through the running
    // application by the whole-application test); these change nothing.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    QVERIFY(alerts.alerts.isEmpty());
}

void ShellWindowsTest::applicationKeysInEveryWindow()
{
    int quits = 0;
    int preferences = 0;
    ApplicationShortcuts keys([&] { ++quits; }, [&] { ++preferences; });
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    QCOMPARE(preferences, 1);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(quits, 1);
    // A window shown later (a composer, Errors) has them as well.
    QWidget later;
    later.show();
    QVERIFY(QTest::qWaitForWindowActive(&later));
    QTest::keyClick(&later, Qt::Key_Comma, Qt::ControlModifier);
    QCOMPARE(preferences, 2);
    // A widget shown before it was put into a window (for that moment a window of its own,
    // as an entry's label of the Errors window was) leaves the keys to the window: two
    // shortcuts for one key in one window would both stay silent.
    auto *early = new QLabel(QStringLiteral("detail"));
    early->show();
    auto *layout = new QVBoxLayout(&later);
    layout->addWidget(early);
    early->show();
    QTest::keyClick(&later, Qt::Key_Comma, Qt::ControlModifier);
    QCOMPARE(preferences, 3);
    QTest::keyClick(&later, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(quits, 2);
}

QTEST_MAIN(ShellWindowsTest)
#include "tst_shellwindows.moc"
