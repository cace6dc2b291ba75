// SPDX-License-Identifier: MIT
// An editor opened for the terminal window in front, as the phone asks for one, in the
// running application on the test's display (Xvfb + openbox): the user types into the
// composer with the keyboard (xdotool) and submits; the text is run in a real xterm.
#include "shell/AppDelegate.h"
#include "shell/ComposerPresenter.h"
#include "shell/EditorRequestRoad.h"
#include "common/ErrorLogManager.h"
#include "common/WindowActivationCoordinator.h"

#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "platform/desktop/RecordingAlertPresenter.h"
#include "platform/x11/WindowFocus.h"
#include "platform/x11/X11TerminalControl.h"
#include "terminals/SelectionReaders.h"
#include "terminals/TestTerminal.h"

#include "lumora/FileStore.h"
#include "lumora/LumoraExternalEditorCommand.h"
#include "lumora/PendingTerminalSubmissionFileIO.h"
#include "lumora/UserDefaults.h"
#include "../support/TestHome.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>

using namespace lumora;
using namespace lumora::test;

namespace {

void xdotool(const QStringList &arguments)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

} // namespace

class TerminalEditorTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void submittedTextRunsInTheTerminal();
    void failedDeliveryKeepsTheComposerAndIsReportedAtTheNextLaunch();

private:
    void launch();
    // Opens the editor for the terminal in front and types the text into it, as the user does.
    void openEditorAndType(TestTerminal &terminal, const QString &text);
    EditorRequestRoad &road() const { return m_delegate->editorRequests(); }

    std::unique_ptr<lumora::test::TestHome> m_home;
    std::unique_ptr<RecordingAlertPresenter> m_alerts;
    std::unique_ptr<WindowFocus> m_focus;
    std::unique_ptr<X11TerminalControl> m_terminals;
    std::unique_ptr<AppDelegate> m_delegate;
};

void TerminalEditorTest::init()
{
    m_home = std::make_unique<lumora::test::TestHome>();
    m_home->enter();
    ErrorLogManager::shared().setEntries({});
    // The editor set-up prompt is modal and would take the focus; this test is about another.
    UserDefaults::standard().setValue(QStringLiteral("EditorIntegrationPromptSuppressed"), true);
    m_alerts = std::make_unique<RecordingAlertPresenter>();
    m_focus = WindowFocus::create();
    m_terminals = X11TerminalControl::open();
    QVERIFY2(m_terminals, "needs an X display (QT_QPA_PLATFORM=xcb)");
    launch();
}

void TerminalEditorTest::launch()
{
    m_delegate = std::make_unique<AppDelegate>(*m_alerts, *m_focus, *m_terminals);
    m_delegate->applicationDidFinishLaunching();
}

void TerminalEditorTest::cleanup()
{
    m_delegate.reset();
    WindowActivationCoordinator::setWindowFocus(nullptr);
    m_terminals.reset();
    m_focus.reset();
    m_alerts.reset();
    m_home.reset();
}

void TerminalEditorTest::openEditorAndType(TestTerminal &terminal, const QString &text)
{
    QTRY_VERIFY_WITH_TIMEOUT(terminal.isReady(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_terminals->focusedWindow(terminal.pid()).has_value(), 20000);
    road().startRemoteExternalEditor(LumoraExternalEditorCommand{});
    QVERIFY(road().currentRequest());
    QCOMPARE(road().currentRequest()->sourceApplicationPID, terminal.pid());
    QCOMPARE(road().currentRequest()->sourceApplicationBundleIdentifier, QStringLiteral("XTerm"));
    ComposerPanelController *panel = m_delegate->composers().editorPanel();
    QVERIFY(panel);
    QVERIFY(panel->allowsRemoteTerminalSubmit());
    QTRY_VERIFY_WITH_TIMEOUT(panel->window() && panel->window()->isActiveWindow(), 20000);
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), text, 20000);
}

// The text runs in the terminal, the composer closes, the clipboard is what it was, and the
// recovery record says delivered.
void TerminalEditorTest::submittedTextRunsInTheTerminal()
{
    EarlierClipboard earlier(QStringLiteral(LUMORA_SELECTION_OWNER));
    TestTerminal terminal(TestTerminal::Kind::XTerm, QStringLiteral("phone-target"));
    const QString text = QStringLiteral("echo delivered > delivered.txt");
    openEditorAndType(terminal, text);
    const QUuid id = road().currentRequest()->id;

    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")});
    QFile delivered(terminal.file(QStringLiteral("delivered.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(delivered.size() > 0 || !m_alerts->alerts.isEmpty(), 20000);
    if (!m_alerts->alerts.isEmpty())
        QFAIL(qPrintable(m_alerts->alerts.first().informativeText));
    QVERIFY(delivered.open(QIODevice::ReadOnly));
    QCOMPARE(delivered.readAll(), QByteArray("delivered\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!road().currentRequest(), 20000);
    QVERIFY(!m_delegate->composers().editorPanel());
    QVERIFY(!road().hasCapturedTerminal(id));
    QCOMPARE(m_alerts->alerts.size(), 0);
    const auto record = PendingTerminalSubmissionFileIO::read(id, FileStore::pendingTerminalSubmissionsDirectory());
    QCOMPARE(record.state, PendingTerminalSubmission::State::Delivered);
    QCOMPARE(record.text, text);
    QCOMPARE(record.terminalWindowTitle, QStringLiteral("phone-target"));
    EarlierClipboard::verifyBack(QClipboard::Clipboard);
    EarlierClipboard::verifyBack(QClipboard::Selection);
}

// The terminal is gone when the user submits: the alert says so and where the text is kept,
// the composer stays open with it, and the next start of the application lists the text in
// the error log.
void TerminalEditorTest::failedDeliveryKeepsTheComposerAndIsReportedAtTheNextLaunch()
{
    TestTerminal terminal(TestTerminal::Kind::XTerm, QStringLiteral("phone-gone"));
    const QString text = QStringLiteral("echo kept > kept.txt; echo the whole text");
    openEditorAndType(terminal, text);
    const QUuid id = road().currentRequest()->id;
    terminal.stop();

    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")});
    QTRY_COMPARE_WITH_TIMEOUT(m_alerts->alerts.size(), 1, 20000);
    const QString path = PendingTerminalSubmissionFileIO::url(id, FileStore::pendingTerminalSubmissionsDirectory());
    QCOMPARE(m_alerts->alerts.first().message, QStringLiteral("Failed to submit to the terminal."));
    QCOMPARE(m_alerts->alerts.first().informativeText,
             QStringLiteral("The terminal process that opened this editor is no longer running. "
                            "Lumora kept the complete text at ")
                 + path + QStringLiteral("."));
    QCOMPARE(road().currentRequest()->id, id);
    QVERIFY(m_delegate->composers().editorPanel());
    QCOMPARE(m_delegate->composers().editorPanel()->text(), text);
    const auto record = PendingTerminalSubmissionFileIO::read(id, FileStore::pendingTerminalSubmissionsDirectory());
    QCOMPARE(record.state, PendingTerminalSubmission::State::Failed);
    QCOMPARE(record.text, text);

    // The application ends with the text undelivered and starts again.
    m_delegate.reset();
    ErrorLogManager::shared().setEntries({});
    launch();
    const auto &entries = ErrorLogManager::shared().entries();
    const auto recovered = std::find_if(entries.cbegin(), entries.cend(), [](const ErrorLogEntry &entry) {
        return entry.title == QLatin1String("Recovered terminal text that was not confirmed as delivered.");
    });
    QVERIFY(recovered != entries.cend());
    QCOMPARE(recovered->detail,
             QStringLiteral("The complete text remains at ") + path
                 + QStringLiteral(". Terminal window: \u201Cphone-gone\u201D."));
    QCOMPARE(recovered->source, QStringLiteral("External Editor"));
}

QTEST_MAIN(TerminalEditorTest)
#include "tst_terminaleditor.moc"
