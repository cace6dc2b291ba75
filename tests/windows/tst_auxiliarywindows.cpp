// SPDX-License-Identifier: MIT
// The errors, permissions and preferences windows, the preset editor and the set-up prompt, as
// a user meets them: what they show for a given state and what their controls change. Runs on a
// session bus of its own with a temporary home, configuration and data folder.
#include "windows/DebugWindowFrameAnswer.h"
#include "windows/EditorIntegrationPromptWindowController.h"
#include "windows/ErrorsWindowController.h"
#include "windows/PermissionsWindowController.h"
#include "windows/PreferencesView.h"
#include "windows/PreferencesWindowController.h"
#include "windows/QuickTaskPresetEditorView.h"

#include "agents/AppSettings.h"
#include "common/ErrorLogManager.h"
#include "common/ErrorLogStore.h"

#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"
#include "platform/hotkeys/ShortcutRecorder.h"
#include "../support/TestHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QWheelEvent>

#include <cstdio>

using namespace lumora;

namespace {

QStringList labelTexts(QWidget *row)
{
    QStringList texts;
    for (QLabel *label : row->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

QString childText(QWidget *row, const char *name)
{
    auto *label = row->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

QuickTaskPresetSettings openCodePresets(int count, int selected = 0)
{
    QuickTaskPresetSettings settings;
    static const QStringList efforts = {"minimal", "low", "medium", "high", "max"};
    for (int i = 0; i < count; ++i)
        settings.presets.append({QString(), efforts.at(i % efforts.size())});
    settings.selectedPresetIndex = selected;
    return settings;
}

} // namespace

class AuxiliaryWindowsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void errorsWindowFollowsTheLog();
    void permissionsWindowListsRowsInSections();
    void listWindowsReopenWhereTheyWere();

    void presetEditorEdits_data();
    void presetEditorEdits();
    void presetEditorLimits();

    void backendPopUpShowsCheckThenAvailability();
    void backendTitlesShowTheVersionText_data();
    void backendTitlesShowTheVersionText();
    void popUpsTakeTheWheelOnlyWhenFocused();
    void errorsWindowRowsRemoveAndScroll();
    void errorsRemoveKeepsTheListsPlace_data();
    void errorsRemoveKeepsTheListsPlace();
    void notificationsToggleAndEditorSetupRow();
    void preferencesWindowSizeAndFrame();
    void preferencesHintsShowWhole();

    void frameAnswerPathsAndFiles_data();
    void frameAnswerPathsAndFiles();

    void promptAnswers_data();
    void promptAnswers();

private:
    lumora::test::TestHome m_root;
};

void AuxiliaryWindowsTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_root.enter();
    qputenv("SHELL", "/bin/sh");
    qputenv("PATH", "/usr/bin:/bin");
    qputenv("CODEX_BIN_PATH",
            QFile::encodeName(qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR")
                              + "/tests/fixtures/quicktasks/fake-assistant"));
    FileStore::ensureDirectoriesExist();
    ErrorLogStore::ensureDirectoriesExist();
}

void AuxiliaryWindowsTest::init()
{
    for (const QString &key :
         {QStringLiteral("QuickTaskBackend"), QStringLiteral("QuickTaskPresetSettingsByBackend"),
          QStringLiteral("EditorIntegrationPromptSuppressed"), QStringLiteral("CompletionNotificationsEnabled"),
          QStringLiteral("PreferencesWindowContentSize")})
        UserDefaults::standard().remove(key);
}

void AuxiliaryWindowsTest::errorsWindowFollowsTheLog()
{
    ErrorLogManager::shared().removeAllEntries();
    ErrorsWindowController errors;
    errors.showErrorsWindow();
    QVERIFY(QTest::qWaitForWindowExposed(errors.window()));
    QCOMPARE(errors.window()->windowTitle(), QStringLiteral("Lumora Errors"));
    QCOMPARE(errors.page()->rows().size(), 1);
    QCOMPARE(qobject_cast<QLabel *>(errors.page()->rows().first())->text(), QStringLiteral("No stored errors."));
    QVERIFY(!errors.removeAllButton()->isEnabled());

    // Recorded while the window is open: it shows at once, newest first.
    ErrorLogManager::shared().record("Older failure", "first detail", "Launch");
    ErrorLogManager::shared().record(QString(200, QLatin1Char('T')), "a long detail that wraps", "Quick Tasks");
    QList<QWidget *> rows = errors.page()->rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(childText(rows[0], "title"), QString(200, QLatin1Char('T')));
    QVERIFY(childText(rows[0], "origin").startsWith("Quick Tasks \u00B7 "));
    QCOMPARE(childText(rows[1], "detail"), QStringLiteral("first detail"));
    QVERIFY(errors.removeAllButton()->isEnabled());
    // A long title stays on one line, cut to the row's width.
    QVERIFY(rows[0]->findChild<QLabel *>("title")->sizeHint().height()
            < 2 * rows[0]->findChild<QLabel *>("title")->fontMetrics().height());

    // Remove on the newest row removes that entry only; the focus goes on to the next one's
    // Remove, and to Close once the list is empty.
    QTest::mouseClick(rows[0]->findChild<QPushButton *>("removeButton"), Qt::LeftButton);
    QCOMPARE(ErrorLogManager::shared().entries().size(), 1);
    QCOMPARE(ErrorLogManager::shared().entries().first().title, QStringLiteral("Older failure"));
    QCOMPARE(errors.page()->rows().size(), 1);
    QPushButton *olderRemove = errors.page()->rows().first()->findChild<QPushButton *>("removeButton");
    QCOMPARE(QApplication::focusWidget(), olderRemove);
    QTest::keyClick(olderRemove, Qt::Key_Space);
    QCOMPARE(qobject_cast<QLabel *>(errors.page()->rows().first())->text(), QStringLiteral("No stored errors."));
    QCOMPARE(QApplication::focusWidget(), errors.page()->closeButton());

    // Remove All empties the list and the stored log.
    ErrorLogManager::shared().record("Another", "", "Launch");
    errors.removeAllButton()->click();
    QVERIFY(ErrorLogManager::shared().entries().isEmpty());
    QCOMPARE(ErrorLogStore::load(), QList<ErrorLogEntry>());
    QCOMPARE(qobject_cast<QLabel *>(errors.page()->rows().first())->text(), QStringLiteral("No stored errors."));
    QVERIFY(!errors.removeAllButton()->isEnabled());
}

void AuxiliaryWindowsTest::permissionsWindowListsRowsInSections()
{
    PermissionsWindowController permissions;
    QSignalSpy rebuilt(&permissions, &PermissionsWindowController::rowsRebuilt);
    permissions.showPermissionsWindow();
    QTRY_VERIFY(rebuilt.size() >= 2);
    const QList<QWidget *> rows = permissions.page()->rows();
    QStringList shape;
    for (QWidget *row : rows) {
        if (row->objectName() == "PermissionRow")
            shape.append(childText(row, "title") + " | " + childText(row, "status"));
        else
            shape.append(row->objectName() == "SectionGap" ? "<gap>" : labelTexts(row).join(QString()));
    }
    // No notification service on this bus, no XTest offscreen.
    QCOMPARE(shape.mid(0, 1), QStringList{"Notifications | Needs Attention"});
    QCOMPARE(shape.mid(3),
             (QStringList{"Keyboard Input (XTest) | Needs Attention", "<gap>", "On-Demand Access",
                          "Terminal Window Placement | Managed by the desktop", "Files & Folders | On Demand"}));
    // Rows without an action have no visible button.
    QVERIFY(!rows[6]->findChild<QPushButton *>("actionButton")->isVisibleTo(rows[6]));
    QCOMPARE(QApplication::focusWidget(), permissions.page()->closeButton());
}

void AuxiliaryWindowsTest::listWindowsReopenWhereTheyWere()
{
    UserDefaults::standard().remove("LumoraErrors");
    QPoint moved;
    {
        ErrorsWindowController errors;
        errors.showErrorsWindow();
        QVERIFY(QTest::qWaitForWindowExposed(errors.window()));
        moved = errors.window()->pos() + QPoint(37, 23);
        errors.window()->move(moved);
        errors.window()->close();
    }
    QVERIFY(UserDefaults::standard().string("LumoraErrors"));
    // As after a relaunch: a new controller puts the window where it was.
    ErrorsWindowController again;
    QCOMPARE(again.window()->pos(), moved);
    QCOMPARE(again.window()->size(), QSize(560, 380));
}

void AuxiliaryWindowsTest::presetEditorEdits_data()
{
    QTest::addColumn<int>("presetCount");
    QTest::addColumn<int>("selected");   // the default preset of the settings
    QTest::addColumn<int>("edited");     // the row chosen in the list
    QTest::addColumn<QString>("action"); // "add" or "remove"
    QTest::addColumn<int>("expectedCount");
    QTest::addColumn<int>("expectedEdited");
    QTest::addColumn<int>("expectedSelected");
    QTest::newRow("add to eight") << 8 << 0 << 0 << "add" << 9 << 8 << 0;
    QTest::newRow("remove edited row 2 of 4") << 4 << 0 << 2 << "remove" << 3 << 2 << 0;
    QTest::newRow("remove the last row") << 4 << 0 << 3 << "remove" << 3 << 2 << 0;
    QTest::newRow("remove above the default keeps it") << 4 << 3 << 1 << "remove" << 3 << 1 << 2;
    QTest::newRow("remove the default") << 3 << 2 << 2 << "remove" << 2 << 1 << 1;
}

void AuxiliaryWindowsTest::presetEditorEdits()
{
    QFETCH(int, presetCount);
    QFETCH(int, selected);
    QFETCH(int, edited);
    QFETCH(QString, action);
    QFETCH(int, expectedCount);
    QFETCH(int, expectedEdited);
    QFETCH(int, expectedSelected);
    AppSettings::setQuickTaskCLIBackend(QuickTaskCLIBackend::OpenCode);
    QuickTaskPresetEditorView editor;
    QList<QuickTaskPresetSettings> stored;
    editor.onSettingsChanged = [&](const QuickTaskPresetSettings &settings) { stored.append(settings); };
    const QuickTaskPresetSettings before = openCodePresets(presetCount, selected);
    editor.refresh(before);
    editor.list()->setCurrentRow(edited);
    QCOMPARE(editor.editedRow(), edited);
    QVERIFY(stored.isEmpty()); // choosing a row stores nothing

    (action == "add" ? editor.addButton() : editor.removeButton())->click();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.last().presets.size(), expectedCount);
    QCOMPARE(stored.last().selectedPresetIndex, expectedSelected);
    QCOMPARE(editor.editedRow(), expectedEdited);
    QCOMPARE(editor.list()->count(), expectedCount);
    QCOMPARE(editor.list()->currentRow(), expectedEdited);
    if (action == "add") {
        QVERIFY2(editor.list()->item(expectedEdited)->text().endsWith("   default medium"),
                 qPrintable(editor.list()->item(expectedEdited)->text()));
        QVERIFY(!editor.addButton()->isEnabled());
        QCOMPARE(editor.reasoningPopUp()->currentText(), QStringLiteral("medium default"));
    } else {
        // The presets below the removed row moved up with their settings.
        QCOMPARE(stored.last().presets.mid(edited), before.presets.mid(edited + 1));
    }
}

void AuxiliaryWindowsTest::presetEditorLimits()
{
    AppSettings::setQuickTaskCLIBackend(QuickTaskCLIBackend::OpenCode);
    QuickTaskPresetEditorView editor;
    editor.refresh(openCodePresets(1));
    QVERIFY(editor.addButton()->isEnabled());
    QVERIFY(!editor.removeButton()->isEnabled());

    // A reasoning effort chosen for the row is stored for it.
    QList<QuickTaskPresetSettings> stored;
    editor.onSettingsChanged = [&](const QuickTaskPresetSettings &settings) { stored.append(settings); };
    const QStringList ladder = {"minimal", "low", "medium default", "high", "max"};
    QStringList shown;
    for (int i = 0; i < editor.reasoningPopUp()->count(); ++i)
        shown.append(editor.reasoningPopUp()->itemText(i));
    QCOMPARE(shown, ladder);
    editor.reasoningPopUp()->setCurrentIndex(3);
    Q_EMIT editor.reasoningPopUp()->activated(3);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.last().presets.first().reasoningEffort, QStringLiteral("high"));

    // No edited row: the detail editor is dimmed, both pop-ups empty and disabled, − disabled.
    editor.refresh(openCodePresets(3));
    editor.list()->clearSelection();
    QCOMPARE(editor.editedRow(), -1);
    QVERIFY(!editor.removeButton()->isEnabled());
    QCOMPARE(editor.modelPopUp()->count(), 0);
    QVERIFY(!editor.modelPopUp()->isEnabled() && !editor.reasoningPopUp()->isEnabled());
    QVERIFY(editor.shortcutRecorder()->isHidden());
}

void AuxiliaryWindowsTest::backendPopUpShowsCheckThenAvailability()
{
    AppSettings::setQuickTaskCLIBackend(QuickTaskCLIBackend::Codex);
    PreferencesView view;
    QSignalSpy applied(&view, &PreferencesView::backendAvailabilityApplied);
    QComboBox *popUp = view.backendPopUp();
    auto *model = qobject_cast<QStandardItemModel *>(popUp->model());
    QCOMPARE(popUp->count(), 3);
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(popUp->itemText(i).endsWith(" - checking…"), qPrintable(popUp->itemText(i)));
        QVERIFY(!model->item(i)->isEnabled());
    }
    QCOMPARE(popUp->currentIndex(), 0); // the stored backend shows while it is checked

    QVERIFY(applied.wait(30000));
    QCOMPARE(popUp->itemText(0), QStringLiteral("Codex - codex-cli 0.99.0"));
    QVERIFY(model->item(0)->isEnabled());
    QCOMPARE(popUp->itemText(1), QStringLiteral("Claude - not available"));
    QCOMPARE(popUp->itemText(2), QStringLiteral("OpenCode - not available"));
    QVERIFY(!model->item(1)->isEnabled() && !model->item(2)->isEnabled());
    QCOMPARE(popUp->currentIndex(), 0);
}

void AuxiliaryWindowsTest::backendTitlesShowTheVersionText_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("answer"); // what the version command printed
    QTest::addColumn<QString>("title");
    QTest::newRow("codex") << int(QuickTaskCLIBackend::Codex) << "codex-cli 0.99.0"
                           << "Codex - codex-cli 0.99.0";
    QTest::newRow("claude") << int(QuickTaskCLIBackend::Claude) << "2.1.346 (Claude Code)"
                            << "Claude - 2.1.346 (Claude Code)";
    QTest::newRow("opencode") << int(QuickTaskCLIBackend::OpenCode) << "0.15.3"
                              << "OpenCode - 0.15.3";
    QTest::newRow("a pre-release") << int(QuickTaskCLIBackend::Codex) << "codex-cli 1.0.0-beta.2"
                                   << "Codex - codex-cli 1.0.0-beta.2";
    QTest::newRow("no number") << int(QuickTaskCLIBackend::Codex) << "codex-cli dev"
                               << "Codex - codex-cli dev";
}

void AuxiliaryWindowsTest::backendTitlesShowTheVersionText()
{
    QFETCH(int, backend);
    QFETCH(QString, answer);
    QFETCH(QString, title);
    QCOMPARE(PreferencesView::quickTaskBackendMenuTitle(QuickTaskCLIBackend(backend),
                                                        QuickTaskCLIInstallationAvailability::available(answer)),
             title);
}

void AuxiliaryWindowsTest::popUpsTakeTheWheelOnlyWhenFocused()
{
    // Claude's models are built in: every pop-up has a choice to make.
    qputenv("CLAUDE_BIN_PATH", qgetenv("CODEX_BIN_PATH"));
    AppSettings::setQuickTaskCLIBackend(QuickTaskCLIBackend::Claude);
    PreferencesWindowController preferences;
    preferences.showPreferencesWindow();
    PreferencesView *view = preferences.preferencesView();
    QSignalSpy applied(view, &PreferencesView::backendAvailabilityApplied);
    QVERIFY(QTest::qWaitForWindowExposed(preferences.window()));
    QVERIFY(applied.wait(30000));
    // A wheel turned over the pop-up (the real one scrolls the page around it, shown through
    // the running application by the whole-application test).
    const auto wheel = [](QWidget *target) {
        const QPointF at = QPointF(target->rect().center());
        QWheelEvent event(at, target->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    int tried = 0;
    for (QComboBox *popUp : view->findChildren<QComboBox *>()) {
        const auto *model = qobject_cast<QStandardItemModel *>(popUp->model());
        if (!popUp->isEnabled() || popUp->count() < 2 || (model && !model->item(1)->isEnabled()))
            continue;
        ++tried;
        popUp->setCurrentIndex(0);
        view->closeButton()->setFocus();
        QVERIFY(!popUp->hasFocus());
        // Passing over it: the choice stays and the wheel goes on to the page.
        QVERIFY2(!wheel(popUp), qPrintable(popUp->objectName()));
        QCOMPARE(popUp->currentIndex(), 0);
        // The wheel never gives it the focus; clicking it or Tab does.
        QCOMPARE(popUp->focusPolicy(), Qt::StrongFocus);
        popUp->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(popUp->hasFocus());
        QVERIFY(wheel(popUp));
        QCOMPARE(popUp->currentIndex(), 1);
    }
    QVERIFY(tried >= 3); // the drafting model and reasoning, a preset's model, at least
    qunsetenv("CLAUDE_BIN_PATH");
}

void AuxiliaryWindowsTest::errorsWindowRowsRemoveAndScroll()
{
    ErrorLogManager::shared().removeAllEntries();
    ErrorLogManager::shared().record("Failed to install editor integration.",
                                     "Could not update the shell configuration file. “/home/me/.bashrc” is read-only.",
                                     "Editor Integration");
    ErrorLogManager::shared().record("Lumora Relay sync failed.", "", "Lumora Relay");
    ErrorLogManager::shared().record("Codex task failed",
                                     "Prompt: Explain the build\nWorking Directory: /home/me/project\nExit: 1\n"
                                     "Last stderr: error: unknown model",
                                     "Quick Tasks");
    ErrorsWindowController errors;
    errors.showErrorsWindow();
    QVERIFY(QTest::qWaitForWindowExposed(errors.window()));
    QCOMPARE(errors.window()->size(), QSize(560, 380));
    const QList<QWidget *> rows = errors.page()->rows();
    QCOMPARE(rows.size(), 3);
    // Three entries do not fit: the list scrolls (once it is laid out).
    QScrollBar *scrollBar = errors.page()->scrollArea()->verticalScrollBar();
    QTRY_VERIFY(scrollBar->maximum() > 0);
    for (QWidget *row : rows) {
        // Remove is the row's one button: below the labels, at the row's leading edge.
        const QList<QPushButton *> buttons = row->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 1);
        QPushButton *remove = buttons.first();
        QCOMPARE(remove->text(), QStringLiteral("Remove"));
        QCOMPARE(remove->toolTip(), QStringLiteral("Remove"));
        auto *title = row->findChild<QLabel *>("title");
        QCOMPARE(title->geometry().top(), 18);
        auto *detail = row->findChild<QLabel *>("detail");
        QWidget *above = detail->isVisibleTo(row) ? static_cast<QWidget *>(detail) : row->findChild<QLabel *>("origin");
        QCOMPARE(remove->geometry().top() - (above->geometry().top() + above->height()), 10);
        // The detail is as tall as its lines: no blank space above or below it.
        if (detail->isVisibleTo(row))
            QCOMPARE(detail->height(), detail->heightForWidth(detail->width()));
        QCOMPARE(remove->geometry().left(), title->geometry().left());
        auto *separator = row->findChild<QFrame *>("separator");
        QCOMPARE(separator->geometry().top() - (remove->geometry().top() + remove->height()), 20);
        QCOMPARE(separator->geometry().top() + separator->height(), row->height());
        QCOMPARE(separator->width(), row->width());
    }
    // Scrolled to the end, the oldest entry's Remove shows, and removes that entry alone.
    scrollBar->setValue(scrollBar->maximum());
    QPushButton *oldestRemove = rows.last()->findChild<QPushButton *>("removeButton");
    QWidget *viewport = errors.page()->scrollArea()->viewport();
    const QRect shown(oldestRemove->mapTo(viewport, QPoint(0, 0)), oldestRemove->size());
    QVERIFY(viewport->rect().contains(shown));
    QTest::mouseClick(oldestRemove, Qt::LeftButton);
    QCOMPARE(ErrorLogManager::shared().entries().size(), 2);
    QCOMPARE(ErrorLogManager::shared().entries().last().title, QStringLiteral("Lumora Relay sync failed."));
    QCOMPARE(ErrorLogStore::load().size(), 2);
    QCOMPARE(errors.page()->rows().size(), 2);
    ErrorLogManager::shared().removeAllEntries();
}

void AuxiliaryWindowsTest::errorsRemoveKeepsTheListsPlace_data()
{
    QTest::addColumn<int>("removed");    // the row whose Remove is used, from the top
    QTest::addColumn<bool>("withSpace"); // with the keyboard (the button focused), else a click
    QTest::addColumn<int>("shown");      // the row, counted before the removal, in view after it
    QTest::newRow("middle, clicked") << 5 << false << 6;
    QTest::newRow("middle, Space") << 5 << true << 6;
    QTest::newRow("first, at the top") << 0 << false << 1;
    QTest::newRow("last, at the end") << 11 << false << 10;
}

// Remove on a row scrolled to the top of the list's view: the entry that followed it takes its
// place (the last one's gives its place to the one before), the list keeps its scroll position
// rather than jumping to its end.
void AuxiliaryWindowsTest::errorsRemoveKeepsTheListsPlace()
{
    QFETCH(int, removed);
    QFETCH(bool, withSpace);
    QFETCH(int, shown);
    const int count = 12;
    ErrorLogManager::shared().removeAllEntries();
    for (int i = count; i >= 1; --i) // newest first: "Failure 1" heads the list
        ErrorLogManager::shared().record(
            QStringLiteral("Failure %1").arg(i),
            QStringLiteral("Exit status %1\nLast stderr: error: something went wrong").arg(i),
            QStringLiteral("Quick Tasks"));
    ErrorsWindowController errors;
    errors.showErrorsWindow();
    QVERIFY(QTest::qWaitForWindowExposed(errors.window()));
    QScrollArea *area = errors.page()->scrollArea();
    QScrollBar *scrollBar = area->verticalScrollBar();
    QWidget *viewport = area->viewport();
    const QList<QWidget *> rows = errors.page()->rows();
    QCOMPARE(rows.size(), count);
    QTRY_VERIFY(scrollBar->maximum() > 3 * viewport->height());
    scrollBar->setValue(rows[removed]->y());
    const int position = scrollBar->value();
    const int end = scrollBar->maximum();
    const int top = rows[removed]->mapTo(viewport, QPoint(0, 0)).y();
    QVERIFY(top <= 0 || position == scrollBar->maximum());

    auto *remove = rows[removed]->findChild<QPushButton *>("removeButton");
    if (withSpace) {
        remove->setFocus(Qt::TabFocusReason);
        QTest::keyClick(remove, Qt::Key_Space);
    } else {
        QTest::mouseClick(remove, Qt::LeftButton);
    }
    QCOMPARE(ErrorLogManager::shared().entries().size(), count - 1);
    const QString title = QStringLiteral("Failure %1").arg(shown + 1);
    const auto rowTitled = [&]() -> QWidget * {
        for (QWidget *row : errors.page()->rows()) {
            if (childText(row, "title") == title)
                return row;
        }
        return nullptr;
    };
    QVERIFY(rowTitled());
    // Once laid out again: the same position (or the new end, if that is less), with the entry
    // in view; at the removed row's place when the list goes on below it.
    QTRY_VERIFY(scrollBar->maximum() < end);
    QCOMPARE(scrollBar->value(), std::min(position, scrollBar->maximum()));
    QWidget *row = rowTitled();
    auto *rowTitle = row->findChild<QLabel *>("title");
    QTRY_VERIFY2(viewport->rect().contains(QRect(rowTitle->mapTo(viewport, QPoint(0, 0)), rowTitle->size())),
                 qPrintable(title));
    if (shown > removed)
        QTRY_COMPARE(row->mapTo(viewport, QPoint(0, 0)).y(), top);
    // The focus, which the Remove used had, is on the Remove of the entry in its place.
    QCOMPARE(QApplication::focusWidget(), row->findChild<QPushButton *>("removeButton"));
    ErrorLogManager::shared().removeAllEntries();
}

void AuxiliaryWindowsTest::notificationsToggleAndEditorSetupRow()
{
    PreferencesView view;
    QVERIFY(view.notificationsToggle()->isChecked());
    view.notificationsToggle()->click();
    QCOMPARE(UserDefaults::standard().boolean("CompletionNotificationsEnabled"), std::optional<bool>(false));
    QVERIFY(!AppSettings::areCompletionNotificationsEnabled());
    view.notificationsToggle()->click();
    QVERIFY(AppSettings::areCompletionNotificationsEnabled());

    // Set-up needed (no start-up file in this home) and the prompt dismissed for good.
    UserDefaults::standard().setValue("EditorIntegrationPromptSuppressed", true);
    view.refreshEditorSetupPromptControls();
    QCOMPARE(view.editorSetupDetail()->text(),
             QStringLiteral("The editor setup prompt is currently dismissed forever."));
    QVERIFY(view.editorSetupButton()->isEnabled());
    int asked = 0;
    view.onShowEditorIntegrationPrompt = [&] { ++asked; };
    view.editorSetupButton()->click();
    QCOMPARE(asked, 1);
    QCOMPARE(UserDefaults::standard().boolean("EditorIntegrationPromptSuppressed"), std::optional<bool>(false));
    QCOMPARE(view.editorSetupDetail()->text(),
             QStringLiteral("The editor setup prompt is already enabled when setup needs attention."));
    QVERIFY(!view.editorSetupButton()->isEnabled());
}

void AuxiliaryWindowsTest::preferencesWindowSizeAndFrame()
{
    // Sizes below the minimum are not taken; a larger one is.
    for (const char *stored : {"{500, 800}", "{800, 300}", "nonsense"}) {
        UserDefaults::standard().setValue("PreferencesWindowContentSize", QString::fromLatin1(stored));
        QVERIFY2(!PreferencesWindowController::savedContentSize(), stored);
    }
    UserDefaults::standard().setValue("PreferencesWindowContentSize", QStringLiteral("{700, 500}"));
    QCOMPARE(PreferencesWindowController::savedContentSize(), std::optional<QSize>(QSize(700, 500)));

    PreferencesWindowController preferences;
    int opened = 0;
    preferences.preferencesView()->onOpenPermissions = [&] { ++opened; };
    preferences.preferencesView()->permissionsButton()->click();
    QCOMPARE(opened, 1);

    const auto response = preferences.debugFrameResponse();
    QVERIFY(response);
    QVERIFY(preferences.window()->isVisible());
    QCOMPARE(preferences.window()->windowTitle(), QStringLiteral("Lumora Preferences"));
    QCOMPARE(response->target, DebugWindowTarget::Preferences);
    QCOMPARE(response->contentFrame.width, 700.0);
    QCOMPARE(response->contentFrame.height, 500.0);
    QVERIFY(response->frame.height >= response->contentFrame.height);
    QVERIFY(response->screenVisibleFrame);
    QCOMPARE(response->windowNumber, qint64(preferences.window()->winId()));

    // With nothing stored, the first showing makes room for the whole column (never below 440).
    UserDefaults::standard().remove("PreferencesWindowContentSize");
    PreferencesWindowController fresh;
    fresh.showPreferencesWindow();
    QCOMPARE(fresh.window()->width(), 640);
    QVERIFY(fresh.window()->height() >= 440);
    const auto visible = fresh.window()->screen()->availableGeometry();
    // Unless the screen is too low for it, the window needs no scrolling; either way the
    // whole window, title bar included, is on the screen.
    QVERIFY(fresh.window()->frameGeometry().height() <= visible.height());
    if (fresh.window()->frameGeometry().height() < visible.height())
        QCOMPARE(fresh.preferencesView()->additionalHeightNeededToAvoidScrolling(), 0);
    QCOMPARE(PreferencesWindowController::savedContentSize(), std::optional<QSize>(fresh.window()->size()));
    // Shown again (and a third time), the page fills the whole window, not its top 440 points.
    for (int again = 0; again < 2; ++again) {
        fresh.window()->close();
        fresh.showPreferencesWindow();
        QVERIFY(QTest::qWaitForWindowExposed(fresh.window()));
        QTRY_COMPARE(fresh.preferencesView()->size(), fresh.window()->size());
        QVERIFY(fresh.window()->frameGeometry().height() <= visible.height());
    }
    // The summary of the permission rows replaces the placeholder.
    QTRY_VERIFY(fresh.preferencesView()->permissionsTitle()->text().startsWith("Permissions "));
}

void AuxiliaryWindowsTest::preferencesHintsShowWhole()
{
    const QStringList hints = {"Use your CLI's external-editor flow to open the editor panel.",
                               "Paste screenshots or copied files to attach them.",
                               "Drop files below the editor to attach, or onto the editor to insert paths."};
    PreferencesWindowController preferences;
    preferences.showPreferencesWindow();
    QWidget *window = preferences.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QList<QLabel *> labels = preferences.preferencesView()->findChildren<QLabel *>("hint");
    QCOMPARE(labels.size(), hints.size());
    // Each hint's whole text, wrapped at the width its label has, fills the label's height (no
    // line cut off, no blank line), and the label lies within the window beside Close.
    const auto verifyShownWhole = [&](const char *when) {
        QWidget *close = preferences.preferencesView()->closeButton();
        for (int i = 0; i < labels.size(); ++i) {
            QLabel *label = labels[i];
            QCOMPARE(label->text(), hints[i]);
            const QRect room = label->contentsRect();
            const QRect needed =
                label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, label->text());
            const QByteArray what = QByteArray(when) + ": \"" + hints[i].toUtf8() + "\" needs "
                + QByteArray::number(needed.width()) + "x" + QByteArray::number(needed.height()) + ", has "
                + QByteArray::number(room.width()) + "x" + QByteArray::number(room.height());
            QVERIFY2(label->isVisible() && needed.width() <= room.width() && needed.height() == room.height(), what);
            const QRect inWindow(label->mapTo(window, QPoint(0, 0)), label->size());
            QVERIFY2(window->rect().contains(inWindow), what);
            QVERIFY2(inWindow.right() < close->mapTo(window, QPoint(0, 0)).x(), what);
        }
    };
    // As first shown, then at the smallest size the window takes.
    QCOMPARE(window->width(), 640);
    verifyShownWhole("first showing");
    if (QTest::currentTestFailed())
        return;
    window->resize(PreferencesWindowController::minimumContentSize);
    QTRY_COMPARE(preferences.preferencesView()->size(), PreferencesWindowController::minimumContentSize);
    verifyShownWhole("at the minimum size");
}

void AuxiliaryWindowsTest::frameAnswerPathsAndFiles_data()
{
    const QString temporary = QDir::tempPath();
    // A name of this run's own: the temporary folder is shared with whatever else runs.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("lumora-edit's name") << temporary + "/lumora-window-frame-" + uuid + ".json" << true;
    QTest::newRow("another folder") << m_root.filePath("lumora-window-frame-" + uuid + ".json") << false;
    QTest::newRow("another name") << temporary + "/.bashrc" << false;
    QTest::newRow("not a uuid") << temporary + "/lumora-window-frame-../../../../etc/passwd-xx.json" << false;
    QTest::newRow("climbing") << temporary + "/x/../lumora-window-frame-" + uuid + ".json" << false;
    QTest::newRow("relative") << "lumora-window-frame-" + uuid + ".json" << false;
}

void AuxiliaryWindowsTest::frameAnswerPathsAndFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    QCOMPARE(DebugWindowFrameAnswer::isAcceptedPath(path), accepted);
    if (!accepted) {
        QVERIFY(!DebugWindowFrameAnswer::write(path, "{}"));
        return;
    }
    QFile::remove(path);
    QVERIFY(DebugWindowFrameAnswer::write(path, "{\"a\":1}"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("{\"a\":1}"));
    // An answer is never written over a file, nor through a link standing at the name.
    QVERIFY(!DebugWindowFrameAnswer::write(path, "{\"b\":2}"));
    QVERIFY(QFile::remove(path));
    const QString victim = m_root.filePath("victim");
    QFile(victim).open(QIODevice::WriteOnly);
    QVERIFY(QFile::link(victim, path));
    QVERIFY(!DebugWindowFrameAnswer::write(path, "{\"c\":3}"));
    QCOMPARE(QFileInfo(victim).size(), 0);
    QVERIFY(QFile::remove(path));

    // An answer taken back is gone; once another file has been saved under its name, taking
    // it back leaves that file alone.
    const auto unread = DebugWindowFrameAnswer::write(path, "{\"d\":4}");
    QVERIFY(unread);
    DebugWindowFrameAnswer::withdraw(*unread);
    QVERIFY(!QFileInfo::exists(path));
    const auto replaced = DebugWindowFrameAnswer::write(path, "{\"e\":5}");
    QVERIFY(replaced);
    const QString other = m_root.filePath("other");
    QFile(other).open(QIODevice::WriteOnly);
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
    DebugWindowFrameAnswer::withdraw(*replaced);
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(QFile::remove(path));
    // Nothing of this answer's is left: not the file, not the private name it was written under.
    QCOMPARE(QDir(QDir::tempPath()).entryList({QFileInfo(path).fileName() + "*"}, QDir::Files | QDir::System),
             QStringList());
}

void AuxiliaryWindowsTest::promptAnswers_data()
{
    using Response = EditorIntegrationPromptWindowController::Response;
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("response");
    QTest::newRow("Return") << "return" << int(Response::Install);
    QTest::newRow("Install") << "install" << int(Response::Install);
    QTest::newRow("Cancel") << "cancel" << int(Response::Cancel);
    QTest::newRow("Ctrl+.") << "ctrl-period" << int(Response::Cancel);
    QTest::newRow("Escape") << "escape" << int(Response::Cancel);
    QTest::newRow("closed") << "close" << int(Response::Cancel);
    QTest::newRow("don't ask again") << "suppress" << int(Response::CancelAndSuppress);
}

void AuxiliaryWindowsTest::promptAnswers()
{
    QFETCH(QString, how);
    QFETCH(int, response);
    int revealed = 0;
    EditorIntegrationPromptWindowController prompt(QStringLiteral("Use Lumora for prompt editing?"),
                                                   QStringLiteral("When …"), QStringLiteral("Review .bashrc"),
                                                   [&] { ++revealed; });
    QSignalSpy answered(&prompt, &EditorIntegrationPromptWindowController::answered);
    prompt.present();
    QVERIFY(QTest::qWaitForWindowExposed(&prompt));
    // The review button can be used again and again; the prompt stays.
    prompt.revealButton()->click();
    prompt.revealButton()->click();
    QVERIFY(prompt.isVisible());
    if (how == "return")
        QTest::keyClick(&prompt, Qt::Key_Return);
    else if (how == "install")
        prompt.installButton()->click();
    else if (how == "cancel")
        prompt.cancelButton()->click();
    else if (how == "ctrl-period")
        QTest::keyClick(&prompt, Qt::Key_Period, Qt::ControlModifier);
    else if (how == "escape")
        QTest::keyClick(&prompt, Qt::Key_Escape);
    else if (how == "close")
        prompt.close();
    else
        prompt.suppressButton()->click();
    QCOMPARE(answered.size(), 1);
    QCOMPARE(int(answered.first().first().value<EditorIntegrationPromptWindowController::Response>()), response);
    QCOMPARE(int(prompt.response()), response);
    QCOMPARE(revealed, 2);
    QVERIFY(!prompt.isVisible());
    // Answered once: a later close says nothing more.
    prompt.close();
    QCOMPARE(answered.size(), 1);
}

QTEST_MAIN(AuxiliaryWindowsTest)
#include "tst_auxiliarywindows.moc"
