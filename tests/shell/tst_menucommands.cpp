// SPDX-License-Identifier: MIT
// The shell's answers around its auxiliary windows: when the editor set-up is offered and what
// the user is told instead, and the notification answers that must do nothing.
#include "shell/ErrorAlertPresenter.h"
#include "shell/MenuCommands.h"

#include "agents/QuickTaskManager.h"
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
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace lumora;
using Trigger = EditorIntegrationPromptTrigger;

// Registering the trigger enum lets a QTest column carry it and lets QFETCH read it back.
Q_DECLARE_METATYPE(EditorIntegrationPromptTrigger)

class MenuCommandsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void setUpOfferFollowsStatusAndTrigger_data();
    void setUpOfferFollowsStatusAndTrigger();
    void notificationAnswers_data();
    void notificationAnswers();

private:
    std::unique_ptr<lumora::test::TestHome> m_home;
};

void MenuCommandsTest::init()
{
    m_home = std::make_unique<lumora::test::TestHome>();
    m_home->enter();
}

// The rows combine four inputs. These are what the start-up files contain, whether the helper
// exists, the saved suppression flag, and whether a composer is open. Each row says whether the
// prompt appears or which alert appears instead.
void MenuCommandsTest::setUpOfferFollowsStatusAndTrigger_data()
{
    QTest::addColumn<QByteArray>("startupText"); // written to every start-up file the shell may read
    QTest::addColumn<bool>("helperInstalled");
    QTest::addColumn<bool>("suppressed");
    QTest::addColumn<bool>("composing");
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<bool>("prompted");
    QTest::addColumn<QString>("alert"); // the message of the alert shown instead, if any
    // "elsewhere" points VISUAL at another editor, and "ours" points it at the helper under the
    // home folder.
    const QByteArray elsewhere = "export VISUAL=vim\n";
    const QByteArray ours = "export VISUAL=\"$HOME/.local/bin/lumora-edit\"\n";
    // With empty start-up text, no start-up file is written. The automatic offer shows unless it
    // was dismissed for good or a composer is open.
    QTest::newRow("not set up, automatic") << QByteArray() << false << false << false << Trigger::Automatic << true << "";
    QTest::newRow("not set up, dismissed for good") << QByteArray() << false << true << false << Trigger::Automatic
                                                    << false << "";
    QTest::newRow("not set up, a composer open") << QByteArray() << false << false << true << Trigger::Automatic << false
                                                 << "";
    // A start-up file that names the helper is not enough if the helper file is missing, so the
    // manual offer still appears.
    QTest::newRow("helper missing, manual") << ours << false << false << false << Trigger::Manual << true << "";
    QTest::newRow("installed, automatic") << ours << true << false << false << Trigger::Automatic << false << "";
    // Asked for by hand when everything is already in place, the shell answers with an
    // informational alert instead of the prompt.
    QTest::newRow("installed, manual") << ours << true << false << false << Trigger::Manual << false
                                       << "Lumora is already set up.";
    QTest::newRow("elsewhere, automatic") << elsewhere << false << false << false << Trigger::Automatic << false << "";
    QTest::newRow("elsewhere, manual") << elsewhere << false << false << false << Trigger::Manual << false
                                       << "Another editor is already configured.";
}

void MenuCommandsTest::setUpOfferFollowsStatusAndTrigger()
{
    QFETCH(QByteArray, startupText);
    QFETCH(bool, helperInstalled);
    QFETCH(bool, suppressed);
    QFETCH(bool, composing);
    QFETCH(Trigger, trigger);
    QFETCH(bool, prompted);
    QFETCH(QString, alert);
    // The same text goes into each of the three start-up files. Rows with empty text write none of
    // them.
    for (const char *name : {".bashrc", ".zshrc", ".profile"}) {
        if (startupText.isEmpty())
            continue;
        QFile file(QDir(m_home->home()).filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(startupText);
    }
    if (helperInstalled) {
        // The helper is an empty file that only its owner can read, write and execute.
        QVERIFY(QDir().mkpath(QDir(m_home->home()).filePath(".local/bin")));
        QFile helper(QDir(m_home->home()).filePath(".local/bin/lumora-edit"));
        QVERIFY(helper.open(QIODevice::WriteOnly));
        QVERIFY(helper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    UserDefaults::standard().setValue("EditorIntegrationPromptSuppressed", suppressed);

    RecordingAlertPresenter alerts;
    const ErrorAlertPresenter errors(alerts);
    WindowActivationRequests activation;
    QuickTaskManager quickTasks;
    // The last argument reports whether a composer is open, and it always returns the row's value.
    MenuCommands commands({alerts, activation, quickTasks, errors, [composing] { return composing; }});
    // A prompt that shows is answered "Cancel" as soon as it is up.
    QStringList headlines;
    QTimer watcher;
    // The timer keeps firing while the call below runs. A modal prompt is found through
    // activeModalWidget, its headline is recorded, and Cancel is clicked.
    connect(&watcher, &QTimer::timeout, &watcher, [&] {
        if (auto *prompt = qobject_cast<EditorIntegrationPromptWindowController *>(QApplication::activeModalWidget())) {
            headlines.append(prompt->findChild<QLabel *>("headline")->text());
            prompt->cancelButton()->click();
        }
    });
    watcher.start(10);
    commands.presentEditorIntegrationPromptIfNeeded(trigger);
    QCOMPARE(headlines.size(), prompted ? 1 : 0);
    if (prompted)
        QVERIFY2(headlines.first().contains("Lumora"), qPrintable(headlines.first()));
    // The alert count is one exactly when the row names a message. In that case the message must
    // match and the style must be Informational.
    QCOMPARE(alerts.alerts.size(), alert.isEmpty() ? 0 : 1);
    if (!alert.isEmpty()) {
        QCOMPARE(alerts.alerts.first().message, alert);
        QCOMPARE(alerts.alerts.first().style, Alert::Style::Informational);
    }
    // "Cancel" changes nothing: a later start offers it again.
    QCOMPARE(UserDefaults::standard().boolean("EditorIntegrationPromptSuppressed"), std::optional<bool>(suppressed));
}

// Each row is a notification answer that must change nothing: one without a session, one with a
// bad identifier, one naming a session that does not exist, and one with an unhandled action.
void MenuCommandsTest::notificationAnswers_data()
{
    QTest::addColumn<QVariantMap>("userInfo");
    QTest::addColumn<QString>("action");
    // A random id in upper case without braces, which no QuickTaskManager session holds.
    const QString unknown = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QTest::newRow("no session") << QVariantMap{} << "QuickTaskCopyFinalResponse";
    // Text shaped like a path, not an id. It must not reach anything that builds a file name.
    QTest::newRow("not a UUID") << QVariantMap{{"QuickTaskSessionIdentifier", "../../x"}} << "QuickTaskCopyFinalResponse";
    QTest::newRow("a session that is gone") << QVariantMap{{"QuickTaskSessionIdentifier", unknown}}
                                            << "QuickTaskCopyFinalResponse";
    QTest::newRow("another action") << QVariantMap{{"QuickTaskSessionIdentifier", unknown}} << "Snooze";
}

void MenuCommandsTest::notificationAnswers()
{
    QFETCH(QVariantMap, userInfo);
    QFETCH(QString, action);
    RecordingAlertPresenter alerts;
    const ErrorAlertPresenter errors(alerts);
    WindowActivationRequests activation;
    QuickTaskManager quickTasks;
    MenuCommands commands({alerts, activation, quickTasks, errors, [] { return false; }});
    // The clipboard is seeded with "kept", so any copy would change it.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    // The answer is given a fixed notification id, the row's action, and the row's user info.
    commands.handleNotificationResponse({QStringLiteral("id"), action, userInfo});
    // Only an answer naming a session that has an answer copies it (shown through the running
    // application by the whole-application test); these change nothing.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    QVERIFY(alerts.alerts.isEmpty());
}

QTEST_MAIN(MenuCommandsTest)
#include "tst_menucommands.moc"
