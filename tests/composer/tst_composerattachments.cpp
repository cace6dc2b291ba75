// SPDX-License-Identifier: MIT
// Attachments, the attachment strip, preset choice and the availability of the assistant
// program in a composer, with fake assistant programs.
#include "agents/AppSettings.h"
#include "agents/ScratchAttachmentImportStore.h"
#include "composer/AttachmentPillView.h"
#include "composer/AttachmentStripView.h"
#include "composer/ComposerAttachments.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "composer/ComposerTextView.h"
#include "composer/MovableBackgroundView.h"
#include "composer/QuickTaskPresetChooser.h"
#include "composer/ScratchComposerAvailabilityOverlayView.h"
#include "lumora/UserDefaults.h"
#include "../support/TestHome.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace lumora;

namespace {

using Kind = ScratchComposerAvailability::Kind;

QString fixture(const QString &name)
{
    // The fake assistant programs live under the source tree named by LUMORA_TEST_SOURCE_DIR.
    return QString::fromLocal8Bit(qgetenv("LUMORA_TEST_SOURCE_DIR")) + QStringLiteral("/tests/fixtures/assistants/")
        + name;
}

// Which assistant programs exist, and how they answer "--version".
void installAssistants(const QString &claude, const QString &codex = QStringLiteral("/nonexistent/codex"),
                       const QByteArray &claudeAnswer = "2.0.0 (Claude Code)", const QByteArray &status = "0")
{
    qputenv("CLAUDE_BIN_PATH", claude.toLocal8Bit());
    qputenv("CODEX_BIN_PATH", codex.toLocal8Bit());
    // OpenCode always points at a missing program here; the folder test points it at the fake and
    // puts this back afterwards.
    qputenv("OPENCODE_BIN_PATH", "/nonexistent/opencode");
    // The fake's answer and exit status are passed through the environment, which the checked
    // child process inherits.
    qputenv("FAKE_STDOUT", claudeAnswer);
    qputenv("FAKE_STATUS", status);
}

// Counts submissions and keeps the last preset; remote text gets an empty future and cancelling is
// ignored.
class NullDelegate final : public QObject, public ComposerPanelControllerDelegate {
public:
    int submissions = 0;
    std::optional<QuickTaskPreset> lastPreset;
    void composerPanelControllerDidSubmit(ComposerPanelController *, const QString &, const QList<ScratchAttachment> &,
                                          const std::optional<QuickTaskPreset> &preset,
                                          const std::optional<ComposerRequest> &) override
    {
        ++submissions;
        lastPreset = preset;
    }
    QFuture<void> submitRemoteTerminalText(const QString &, ComposerPanelController *, const ComposerRequest &) override
    {
        return {};
    }
    void composerPanelControllerDidCancel(ComposerPanelController *, const std::optional<ComposerRequest> &) override {}
};

ComposerRequest editorRequest()
{
    // A request makes the controller an editor composer; quick-task composers are built with no
    // request.
    ComposerRequest request;
    request.id = QUuid::createUuid();
    request.createdAt = QDateTime::currentDateTimeUtc();
    request.filePath = QStringLiteral("/tmp/prompt.md");
    return request;
}

QList<QUrl> urls(const QStringList &paths)
{
    QList<QUrl> list;
    for (const QString &path : paths)
        list << QUrl::fromLocalFile(path);
    return list;
}

QStringList paths(const QList<ScratchAttachment> &attachments)
{
    QStringList list;
    for (const auto &attachment : attachments)
        list << attachment.path;
    return list;
}

QMessageBox *openAlert(ComposerPanelController &controller)
{
    // Returns the first visible message box in the panel, or nullptr, so tests can wait for an
    // alert to close.
    const auto boxes = controller.window()->findChildren<QMessageBox *>();
    for (QMessageBox *box : boxes) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

void sendDrag(QWidget *target, QMimeData *data, QEvent::Type type)
{
    // Every event is sent at the target's centre and delivered synchronously; a type other than
    // leave, drop or enter becomes a drag move.
    const QPoint centre = target->rect().center();
    if (type == QEvent::DragLeave) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
    } else if (type == QEvent::Drop) {
        QDropEvent drop(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    } else if (type == QEvent::DragEnter) {
        QDragEnterEvent enter(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
    } else {
        QDragMoveEvent move(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }
}

} // namespace

class ComposerAttachmentsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    // The strip and its pills.
    void stripMeasures_data();
    void stripMeasures();
    void stripRowsGrowUpwards();
    void stripDragsReportHighlightAndFiles();

    // Attachments.
    void appendingKeepsOnePillPerPath();
    void openCodeRefusesFolders_data();
    void openCodeRefusesFolders();
    void foldersAttachedEarlierBlockSubmitUnderOpenCode();
    void pastedFilesWinOverAnImage();
    void pastedImageInAnEditorComposerIsTypedAndDiscarded();
    void removingAPillDeletesOnlyOwnCopies();
    void editorDropTypesPaths();
    void notReadyComposerRefusesFiles();

    // Preset choice and availability.
    void availabilityFollowsTheAssistant_data();
    void availabilityFollowsTheAssistant();
    void checkingOverlayUntilTheFirstCheckEnds();
    void checkMayChooseAnotherProgram();
    void resultForAnOldBackendIsDropped();
    void composerClosedDuringTheCheck();
    void presetChoiceIsStoredAndSubmitted();

private:
    QString makeFile(const QString &name);
    QString makeFolder(const QString &name);
    std::unique_ptr<ComposerPanelController> readyQuickTaskComposer(const QString &backend = QStringLiteral("claude"));

    // One home for the whole test case, entered once, unlike tests that make a new home per test.
    lumora::test::TestHome m_dir;
};

void ComposerAttachmentsTest::initTestCase()
{
    m_dir.enter();
    // The login shell is asked for its PATH; keep it quick and empty of assistants.
    qputenv("SHELL", "/bin/sh");
    QDir().mkpath(m_dir.filePath(QStringLiteral("files")));
}

void ComposerAttachmentsTest::init()
{
    // Each test may change the assistants, the stored backend and the clipboard, so all three are
    // reset here.
    installAssistants(fixture(QStringLiteral("fake-version")));
    UserDefaults::standard().setValue(AppSettings::Keys::quickTaskBackend, QStringLiteral("claude"));
    QGuiApplication::clipboard()->clear();
}

QString ComposerAttachmentsTest::makeFile(const QString &name)
{
    const QString path = m_dir.filePath(QStringLiteral("files/") + name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
    return path;
}

QString ComposerAttachmentsTest::makeFolder(const QString &name)
{
    const QString path = m_dir.filePath(QStringLiteral("files/") + name);
    QDir().mkpath(path);
    return path;
}

std::unique_ptr<ComposerPanelController> ComposerAttachmentsTest::readyQuickTaskComposer(const QString &backend)
{
    // The backend is stored before construction, so the controller's first availability check asks
    // for it.
    UserDefaults::standard().setValue(AppSettings::Keys::quickTaskBackend, backend);
    auto controller =
        std::make_unique<ComposerPanelController>(std::nullopt, QString(), QList<ScratchAttachment>{}, std::nullopt);
    // The window is shown before placement is completed, the same order the composer preview uses.
    controller->showWindow();
    controller->completeInitialPlacement();
    return controller;
}

// ---- the strip ----

void ComposerAttachmentsTest::stripMeasures_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("placeholder");
    QTest::addColumn<bool>("rebuild");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("pillWidths");

    // Six repeats of a 22-character piece plus ".txt" give 136 characters, far too long for one
    // pill.
    const QString longName = QStringLiteral("a-very-long-file-name-").repeated(6) + QStringLiteral(".txt");
    // Worked sizes: an empty strip is 24 high with its drop zone and 0 without; one pill row is 22
    // high and a short name gives an 86-wide pill.
    QTest::newRow("empty with drop zone") << QStringList{} << true << true << 400 << 24 << QList<int>{};
    QTest::newRow("empty without drop zone") << QStringList{} << false << true << 400 << 0 << QList<int>{};
    // Attachments without rebuildPills already count toward the height, but no pill views exist
    // yet.
    QTest::newRow("pills not built yet") << QStringList{"a"} << true << false << 400 << 22 << QList<int>{};
    QTest::newRow("one short name") << QStringList{"a"} << true << true << 400 << 22 << QList<int>{86};
    // Two 220-wide pills cannot share a 300-wide row, so there are two rows: 22 + 6 + 22 = 50.
    QTest::newRow("two that do not fit side by side")
        << QStringList{longName, longName + "2"} << true << true << 300 << 50 << QList<int>{220, 220};
    // The strip is 100 wide, but its pill still takes 120.
    QTest::newRow("narrow width counts as 120")
        << QStringList{longName} << true << true << 100 << 22 << QList<int>{120};
}

void ComposerAttachmentsTest::stripMeasures()
{
    QFETCH(QStringList, names);
    QFETCH(bool, placeholder);
    QFETCH(bool, rebuild);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<int>, pillWidths);
    AttachmentStripView strip;
    strip.setShowsDropPlaceholder(placeholder);
    for (const QString &name : names)
        strip.attachments.append({QUuid::createUuid(), QStringLiteral("/tmp/") + name, false});
    if (rebuild)
        strip.rebuildPills();
    // Height is measured before resizing, so it depends only on the width passed in.
    QCOMPARE(strip.measuredHeight(width), height);
    strip.resize(width, height);
    strip.show();
    QList<int> widths;
    for (const AttachmentPillView *pill : strip.pillViews())
        widths << pill->width();
    QCOMPARE(widths, pillWidths);
    // A name too long for its pill is cut in the middle.
    for (const AttachmentPillView *pill : strip.pillViews()) {
        const QString shown = pill->findChild<QLabel *>()->text();
        if (shown != pill->title())
            QVERIFY(shown.contains(QChar(0x2026)) && !shown.endsWith(QChar(0x2026)));
    }
}

void ComposerAttachmentsTest::stripRowsGrowUpwards()
{
    AttachmentStripView strip;
    const QString name = QStringLiteral("wide-file-name-").repeated(8);
    strip.attachments = {{QUuid::createUuid(), QStringLiteral("/tmp/1") + name, false},
                         {QUuid::createUuid(), QStringLiteral("/tmp/2") + name, false}};
    strip.rebuildPills();
    strip.resize(300, strip.measuredHeight(300));
    strip.show();
    // The first pill sits on the bottom edge, the second row above it.
    QCOMPARE(strip.pillViews()[0]->geometry(), QRect(0, 28, 220, 22));
    QCOMPARE(strip.pillViews()[1]->geometry(), QRect(0, 0, 220, 22));
}

void ComposerAttachmentsTest::stripDragsReportHighlightAndFiles()
{
    AttachmentStripView strip;
    strip.resize(300, 24);
    QStringList events;
    // The callbacks log into one list, so their order can be checked along with the events
    // themselves.
    strip.onDropTargetHighlighted = [&](bool on) { events << (on ? QStringLiteral("on") : QStringLiteral("off")); };
    strip.onFileUrlsDropped = [&](const QList<QUrl> &files) { events << QStringLiteral("drop %1").arg(files.size()); };

    QMimeData text;
    text.setText(QStringLiteral("plain"));
    sendDrag(&strip, &text, QEvent::DragEnter);
    // Plain text is not a file drag: no highlight and no drop.
    sendDrag(&strip, &text, QEvent::Drop);
    QVERIFY(events.isEmpty());

    QMimeData files;
    // One of the three URLs is a web address, so the drop reports two files.
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a")), QUrl(QStringLiteral("https://example.com/x")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/b"))});
    sendDrag(&strip, &files, QEvent::DragEnter);
    sendDrag(&strip, &files, QEvent::DragMove);
    sendDrag(&strip, &files, QEvent::DragLeave);
    // Enter turns the highlight on, a move adds nothing and leave turns it off.
    QCOMPARE(events, (QStringList{"on", "off"}));
    events.clear();
    sendDrag(&strip, &files, QEvent::DragEnter);
    sendDrag(&strip, &files, QEvent::Drop);
    // A drop turns the highlight off before it reports the files.
    QCOMPARE(events, (QStringList{"on", "off", "drop 2"}));
}

// ---- attachments ----

void ComposerAttachmentsTest::appendingKeepsOnePillPerPath()
{
    auto controller = readyQuickTaskComposer();
    QVERIFY(controller->isReady());
    const QString a = makeFile(QStringLiteral("a.txt"));
    const QString b = makeFile(QStringLiteral("b.txt"));
    controller->attachments()->appendAttachments(urls({a, b}));
    // This path resolves to a.txt, so the second append adds nothing and the strip still has two
    // pills.
    controller->attachments()->appendAttachments(urls({m_dir.filePath(QStringLiteral("files/./x/../a.txt"))}));
    QCOMPARE(paths(controller->scratchAttachments()), (QStringList{a, b}));
    QCOMPARE(controller->attachments()->attachmentStripView()->pillViews().size(), 2);
    QCOMPARE(controller->attachments()->attachmentStripView()->pillViews()[0]->title(), QStringLiteral("a.txt"));

    // The pill's remove button removes that attachment.
    controller->attachments()->attachmentStripView()->pillViews()[0]->removePressed();
    QCOMPARE(paths(controller->scratchAttachments()), QStringList{b});
    // Removing a user's own file only drops the pill; the file stays on disk.
    QVERIFY(QFile::exists(a));
}

void ComposerAttachmentsTest::openCodeRefusesFolders_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("folders");
    QTest::addColumn<QString>("message");
    // The message follows the folder count: plural for two, singular for one.
    QTest::newRow("one file, two folders") << 1 << 2 << "OpenCode cannot use folder attachments.";
    QTest::newRow("a single folder") << 0 << 1 << "OpenCode cannot use folder attachment.";
}

void ComposerAttachmentsTest::openCodeRefusesFolders()
{
    QFETCH(int, files);
    QFETCH(int, folders);
    QFETCH(QString, message);
    // OpenCode's presets are usable whatever its model list; its program answers too.
    qputenv("OPENCODE_BIN_PATH", fixture(QStringLiteral("fake-version")).toLocal8Bit());
    auto controller = readyQuickTaskComposer(QStringLiteral("opencode"));
    QVERIFY(controller->isReady());
    QStringList dropped;
    for (int i = 0; i < files; ++i)
        dropped << makeFile(QStringLiteral("file%1").arg(i));
    for (int i = 0; i < folders; ++i)
        dropped << makeFolder(QStringLiteral("folder%1").arg(i));
    // The strip is highlighted as it would be during a real drag before the drop is appended.
    controller->attachments()->setAttachmentDropTargetHighlighted(
        true, ComposerAttachments::AttachmentDropHighlightSource::AttachmentStrip);
    controller->attachments()->appendAttachments(urls(dropped));

    // Folders are refused but files are kept, so only the files count.
    QCOMPARE(controller->scratchAttachments().size(), files);
    QMessageBox *alert = openAlert(*controller);
    QVERIFY(alert);
    QCOMPARE(alert->text(), message);
    QCOMPARE(alert->informativeText(),
             QStringLiteral("Remove folders or choose Codex or Claude. File attachments still work."));
    QVERIFY(controller->attachments()->isShowingUnsupportedDirectoryAttachmentAlert());
    // One notice at a time.
    controller->attachments()->appendAttachments(urls({makeFolder(QStringLiteral("another"))}));
    // The extra folder adds no second box.
    QCOMPARE(controller->window()->findChildren<QMessageBox *>().size(), 1);
    alert->button(QMessageBox::Ok)->click();
    // The alert's state clears after the click returns, hence the retrying check.
    QTRY_VERIFY(!controller->attachments()->isShowingUnsupportedDirectoryAttachmentAlert());
    QTRY_VERIFY(!openAlert(*controller));
    qputenv("OPENCODE_BIN_PATH", "/nonexistent/opencode");
}

void ComposerAttachmentsTest::foldersAttachedEarlierBlockSubmitUnderOpenCode()
{
    auto controller = readyQuickTaskComposer();
    const QString folder = makeFolder(QStringLiteral("project"));
    const QString file = makeFile(QStringLiteral("notes.md"));
    controller->attachments()->appendAttachments(urls({folder, file}));
    QCOMPARE(controller->scratchAttachments().size(), 2);

    // The folder was attached while Claude was chosen; switching to OpenCode afterwards and
    // refreshing the button state disables submit.
    AppSettings::setQuickTaskCLIBackend(QuickTaskCLIBackend::OpenCode);
    controller->attachments()->applySubmitButtonState();
    QVERIFY(!controller->submitButton()->isEnabled());
    QCOMPARE(
        controller->submitButton()->toolTip(),
        QStringLiteral(
            "OpenCode can use attached files, but not folders. Remove folder attachments or choose Codex or Claude."));
    NullDelegate delegate;
    controller->setComposerDelegate(&delegate);
    // Submitting anyway shows the alert and never reaches the delegate.
    controller->submitPressed();
    QCOMPARE(delegate.submissions, 0);
    QVERIFY(openAlert(*controller));
    openAlert(*controller)->button(QMessageBox::Ok)->click();

    // Attachments keep their order, so the first one is the folder; removing it enables submit
    // again with no explicit refresh.
    controller->attachments()->removeAttachment(controller->scratchAttachments().first().id);
    QVERIFY(controller->submitButton()->isEnabled());
    QCOMPARE(controller->submitButton()->toolTip(), QStringLiteral("Submit"));
    QVERIFY(QDir(folder).exists());
}

void ComposerAttachmentsTest::pastedFilesWinOverAnImage()
{
    auto controller = readyQuickTaskComposer();
    const QString file = makeFile(QStringLiteral("pasted.txt"));
    auto *data = new QMimeData;
    data->setUrls(urls({file}));
    data->setImageData(QImage(4, 4, QImage::Format_ARGB32));
    QGuiApplication::clipboard()->setMimeData(data);
    // The clipboard holds files and an image together: the files are attached and no copy of the
    // image is made.
    QVERIFY(controller->attachments()->handleAttachmentPaste());
    QCOMPARE(paths(controller->scratchAttachments()), QStringList{file});
    QVERIFY(controller->attachments()->ownedManagedAttachmentPaths().isEmpty());

    // An image alone becomes a managed copy and a pill; plain text is not ours to paste.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(image);
    QVERIFY(controller->attachments()->handleAttachmentPaste());
    QCOMPARE(controller->scratchAttachments().size(), 2);
    const ScratchAttachment copy = controller->scratchAttachments().last();
    QVERIFY(copy.isManagedCopy);
    QVERIFY(QFile::exists(copy.path));
    QGuiApplication::clipboard()->setText(QStringLiteral("just text"));
    // Plain text alone is not handled as an attachment paste, so the call returns false.
    QVERIFY(!controller->attachments()->handleAttachmentPaste());

    // Cancelled: the composer's own copy goes, the user's file stays.
    controller->discardManagedImportedAttachments();
    QVERIFY(!QFile::exists(copy.path));
    QVERIFY(QFile::exists(file));
}

void ComposerAttachmentsTest::pastedImageInAnEditorComposerIsTypedAndDiscarded()
{
    ComposerPanelController controller(editorRequest(), QStringLiteral("see "), {}, std::nullopt);
    controller.showWindow();
    QTextCursor end = controller.textView()->textCursor();
    // The cursor goes to the end so the pasted path follows "see ".
    end.movePosition(QTextCursor::End);
    controller.textView()->setTextCursor(end);
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QGuiApplication::clipboard()->setImage(image);
    QVERIFY(controller.attachments()->handleAttachmentPaste());
    // An editor composer has no pills: the image is saved as the composer's own copy and its path
    // is typed at the cursor.
    QCOMPARE(controller.scratchAttachments().size(), 0);
    QCOMPARE(controller.attachments()->ownedManagedAttachmentPaths().size(), 1);
    const QString copy = *controller.attachments()->ownedManagedAttachmentPaths().cbegin();
    QCOMPARE(controller.text(), QStringLiteral("see ") + copy);
    controller.discardManagedImportedAttachments();
    QVERIFY(!QFile::exists(copy));
}

void ComposerAttachmentsTest::removingAPillDeletesOnlyOwnCopies()
{
    // A managed copy handed in at construction (a retried task's) is never the panel's own.
    const QString importDir = ScratchAttachmentImportStore::importDirectory();
    QDir().mkpath(importDir);
    const QString inherited = importDir + QStringLiteral("/inherited.png");
    // A file in the import folder, passed in with the managed flag set, as a retried task's copy
    // would be.
    QFile(inherited).open(QIODevice::WriteOnly);
    ComposerPanelController controller(std::nullopt, QString(), {{QUuid::createUuid(), inherited, true}}, std::nullopt);
    controller.showWindow();
    QVERIFY(controller.isReady());
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QGuiApplication::clipboard()->setImage(image);
    QVERIFY(controller.attachments()->handleAttachmentPaste());
    const ScratchAttachment own = controller.scratchAttachments().last();

    // Removing the inherited copy drops its pill but keeps the file; removing the pasted one
    // deletes its file.
    controller.attachments()->removeAttachment(controller.scratchAttachments().first().id);
    QVERIFY(QFile::exists(inherited));
    controller.attachments()->removeAttachment(own.id);
    QVERIFY(!QFile::exists(own.path));
    QVERIFY(controller.scratchAttachments().isEmpty());
    QVERIFY(controller.attachments()->ownedManagedAttachmentPaths().isEmpty());
}

void ComposerAttachmentsTest::editorDropTypesPaths()
{
    ComposerPanelController controller(editorRequest(), QString(), {}, std::nullopt);
    controller.showWindow();
    auto *background = controller.window()->findChild<MovableBackgroundView *>();
    QVERIFY(background);
    QVERIFY(background->canAcceptFileDrop());
    const QString a = makeFile(QStringLiteral("one.txt"));
    const QString b = makeFile(QStringLiteral("two.txt"));
    // The drop callback is called directly, and the two paths are typed one per line.
    background->onFileUrlsDropped(urls({a, b}));
    QCOMPARE(controller.text(), a + QLatin1Char('\n') + b);
    // No file among the URLs: nothing changes.
    background->onFileUrlsDropped({QUrl(QStringLiteral("https://example.com"))});
    QCOMPARE(controller.text(), a + QLatin1Char('\n') + b);
    // An editor composer has no attachment strip at all.
    QVERIFY(!controller.attachments()->attachmentStripView());
}

void ComposerAttachmentsTest::notReadyComposerRefusesFiles()
{
    // With Claude missing the quick-task composer becomes unavailable.
    installAssistants(QStringLiteral("/nonexistent/claude"));
    auto controller = readyQuickTaskComposer();
    QTRY_COMPARE(controller->presetChooser()->scratchComposerAvailability().kind, Kind::Unavailable);
    auto *background = controller->window()->findChild<MovableBackgroundView *>();
    QVERIFY(!background->canAcceptFileDrop());
    // A file paste, a direct append and a snippet are each refused while the composer is
    // unavailable.
    QGuiApplication::clipboard()->setMimeData([this] {
        auto *data = new QMimeData;
        data->setUrls(urls({makeFile(QStringLiteral("late.txt"))}));
        return data;
    }());
    QVERIFY(!controller->attachments()->handleAttachmentPaste());
    controller->attachments()->appendAttachments(urls({makeFile(QStringLiteral("late.txt"))}));
    controller->attachments()->insertPromptSnippet(QStringLiteral("text"));
    QVERIFY(controller->scratchAttachments().isEmpty());
    QCOMPARE(controller->text(), QString());
    QVERIFY(!controller->attachments()->attachmentStripView()->isVisible());
    QVERIFY(!controller->submitButton()->isVisible());
}

// ---- availability and presets ----

void ComposerAttachmentsTest::availabilityFollowsTheAssistant_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("program"); // "missing", "broken", "slow" or "present"
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");

    QTest::newRow("present") << "claude"
                             << "present" << int(Kind::Ready) << "";
    QTest::newRow("missing") << "claude"
                             << "missing" << int(Kind::Unavailable) << "Claude CLI is unavailable.";
    QTest::newRow("broken") << "claude"
                            << "broken" << int(Kind::Unavailable) << "Claude CLI is unavailable.";
    // A busy machine: no advice to reinstall, and the next composer asks again.
    QTest::newRow("slow") << "claude"
                          << "slow" << int(Kind::Unavailable)
                          << "Claude CLI did not answer its version check within 2 seconds.";
    // Codex answers its version check but has no models, so no preset can be used.
    QTest::newRow("codex without models")
        << "codex"
        << "present" << int(Kind::Unavailable) << "Codex is installed, but quick tasks are not ready yet.";
}

void ComposerAttachmentsTest::availabilityFollowsTheAssistant()
{
    QFETCH(QString, backend);
    QFETCH(QString, program);
    QFETCH(int, kind);
    QFETCH(QString, title);
    const QString fake = fixture(QStringLiteral("fake-version"));
    // The codex row gets a Codex that answers; the other rows set up Claude as missing, failing
    // with status 3, or present.
    if (backend == QLatin1String("codex"))
        installAssistants(QStringLiteral("/nonexistent/claude"), fake, "codex-cli 0.50.0");
    else if (program == QLatin1String("missing"))
        installAssistants(m_dir.filePath(QStringLiteral("no-such-claude")));
    else if (program == QLatin1String("broken"))
        installAssistants(fake, QStringLiteral("/nonexistent/codex"), "no version here", "3");
    else
        installAssistants(fake);
    if (program == QLatin1String("slow")) {
        // In hang mode the fake does not answer; FAKE_PIDS names a file under the test home.
        qputenv("FAKE_MODE", "hang");
        qputenv("FAKE_PIDS", m_dir.filePath(QStringLiteral("pids")).toLocal8Bit());
    }

    auto controller = readyQuickTaskComposer(backend);
    QTRY_VERIFY(!controller->presetChooser()->isScratchComposerAvailabilityCheckRunning());
    QCOMPARE(int(controller->presetChooser()->scratchComposerAvailability().kind), kind);
    auto *overlay = controller->window()->findChild<ScratchComposerAvailabilityOverlayView *>();
    // The overlay is shown exactly when the composer is not ready; submit and the preset pop-up
    // are shown exactly when it is.
    QCOMPARE(overlay->isVisible(), kind != int(Kind::Ready));
    QCOMPARE(controller->submitButton()->isVisible(), kind == int(Kind::Ready));
    QCOMPARE(controller->window()->presetPopUpButton()->isVisible(), kind == int(Kind::Ready));
    if (kind != int(Kind::Ready)) {
        QCOMPARE(overlay->titleField()->text(), title);
        QVERIFY(!overlay->detailField()->text().isEmpty());
        // An unavailable composer takes no typing.
        QVERIFY(controller->textView()->isReadOnly());
    }
    if (backend == QLatin1String("codex"))
        QCOMPARE(overlay->detailField()->text(),
                 QStringLiteral("Run `codex` once in a terminal so Lumora can discover models, or open Preferences "
                                "and keep a configured preset."));
    if (program == QLatin1String("broken"))
        QVERIFY2(!overlay->detailField()->text().contains(QStringLiteral("Could not find")),
                 qPrintable(overlay->detailField()->text()));
    if (program == QLatin1String("slow")) {
        // The hang is lifted so the next composer's own check can answer.
        qunsetenv("FAKE_MODE");
        QVERIFY2(!overlay->detailField()->text().contains(QStringLiteral("nstall")),
                 qPrintable(overlay->detailField()->text()));
        // A slow answer is not remembered: a new composer checks again and becomes ready.
        auto next = readyQuickTaskComposer(backend);
        QTRY_VERIFY(!next->presetChooser()->isScratchComposerAvailabilityCheckRunning());
        QCOMPARE(next->presetChooser()->scratchComposerAvailability().kind, Kind::Ready);
    }
}

void ComposerAttachmentsTest::checkingOverlayUntilTheFirstCheckEnds()
{
    // No usable preset (Codex without models): the composer opens checking.
    installAssistants(fixture(QStringLiteral("fake-version")), QStringLiteral("/nonexistent/codex"));
    UserDefaults::standard().setValue(AppSettings::Keys::quickTaskBackend, QStringLiteral("codex"));
    ComposerPanelController controller(std::nullopt, QString(), {}, std::nullopt);
    // The state is Checking right from construction, before the window is shown.
    QCOMPARE(controller.presetChooser()->scratchComposerAvailability().kind, Kind::Checking);
    auto *overlay = controller.window()->findChild<ScratchComposerAvailabilityOverlayView *>();
    controller.showWindow();
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->titleField()->text(), QStringLiteral("Checking Codex CLI\u2026"));
    QCOMPARE(overlay->detailField()->text(),
             QStringLiteral("Verifying that `codex -V` returns a usable version string."));
    // Waits for the check to settle, whatever its result.
    QTRY_VERIFY(controller.presetChooser()->scratchComposerAvailability().kind != Kind::Checking);
}

void ComposerAttachmentsTest::checkMayChooseAnotherProgram()
{
    // Nothing stored, Codex missing, Claude installed: the check settles on Claude.
    UserDefaults::standard().remove(AppSettings::Keys::quickTaskBackend);
    ComposerPanelController controller(std::nullopt, QString(), {}, std::nullopt);
    controller.showWindow();
    QTRY_VERIFY(!controller.presetChooser()->isScratchComposerAvailabilityCheckRunning());
    // The check stores the program it settled on as the chosen backend.
    QCOMPARE(UserDefaults::standard().string(AppSettings::Keys::quickTaskBackend), QStringLiteral("claude"));
    QCOMPARE(controller.presetChooser()->scratchComposerAvailability().kind, Kind::Ready);
    QVERIFY(controller.window()->presetPopUpButton()->count() > 0);
}

void ComposerAttachmentsTest::resultForAnOldBackendIsDropped()
{
    // Claude takes its time to answer; meanwhile the user picks Codex in the preferences.
    qputenv("FAKE_MODE", "hang");
    qputenv("FAKE_PIDS", m_dir.filePath(QStringLiteral("pids")).toLocal8Bit());
    auto controller = readyQuickTaskComposer();
    QVERIFY(QTest::qWaitForWindowActive(controller->window()));
    // Claude is hanging, so the check is still running when the backend changes.
    QVERIFY(controller->presetChooser()->isScratchComposerAvailabilityCheckRunning());
    AppSettings::setQuickTaskCLIBackend(QuickTaskCLIBackend::Codex);
    // The hanging check is given up to 15 seconds to finish.
    QTRY_VERIFY_WITH_TIMEOUT(!controller->presetChooser()->isScratchComposerAvailabilityCheckRunning(), 15000);
    qunsetenv("FAKE_MODE");
    // Still the state it had: ready, no overlay for a program no longer chosen.
    QCOMPARE(controller->presetChooser()->scratchComposerAvailability().kind, Kind::Ready);
    QCOMPARE(UserDefaults::standard().string(AppSettings::Keys::quickTaskBackend), QStringLiteral("codex"));
}

// The composer goes while its assistant check still runs: the late result has no composer to
// go to and must be dropped quietly (no assertion, no warning, nothing touched).
void ComposerAttachmentsTest::composerClosedDuringTheCheck()
{
    {
        NullDelegate delegate;
        auto controller = readyQuickTaskComposer();
        controller->setComposerDelegate(&delegate);
        QVERIFY(controller->presetChooser()->isScratchComposerAvailabilityCheckRunning());
        // Marked programmatic before closing; leaving the scope then destroys the controller and
        // its delegate while the check still runs.
        controller->setProgrammaticClose(true);
        controller->close();
    }
    // The check's answer reaches the event loop after the composer has gone.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // Waits for the check's thread to finish, then delivers its queued result and any pending
    // deferred deletes.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(15000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void ComposerAttachmentsTest::presetChoiceIsStoredAndSubmitted()
{
    auto controller = readyQuickTaskComposer();
    QTRY_VERIFY(!controller->presetChooser()->isScratchComposerAvailabilityCheckRunning());
    QComboBox *popUp = controller->window()->presetPopUpButton();
    // At least two presets are needed for the shortcut below, and the pop-up lists each preset
    // once.
    const int presets = int(controller->presetChooser()->quickTaskPresetSettings().presets.size());
    QVERIFY(presets >= 2);
    QCOMPARE(popUp->count(), presets);
    // The second item's label starts with its shortcut, Ctrl+2.
    QVERIFY(popUp->itemText(1).startsWith(QStringLiteral("Ctrl+2")));

    // The second preset's shortcut, pressed in the panel.
    QTest::keyClick(controller->textView(), Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(popUp->currentIndex(), 1);
    // The choice is stored in the settings as well as shown in the pop-up.
    QCOMPARE(AppSettings::quickTaskPresetSettings().selectedPresetIndex, 1);
    // A position without a preset changes nothing.
    controller->presetChooser()->selectQuickTaskPreset(presets);
    controller->presetChooser()->selectQuickTaskPreset(-1);
    QCOMPARE(controller->presetChooser()->quickTaskPresetSettings().selectedPresetIndex, 1);

    NullDelegate delegate;
    controller->setComposerDelegate(&delegate);
    controller->textView()->setPlainText(QStringLiteral("do it"));
    controller->submitPressed();
    QCOMPARE(delegate.submissions, 1);
    // The submission carries the chosen second preset to the delegate.
    QCOMPARE(delegate.lastPreset, controller->presetChooser()->quickTaskPresetSettings().presets.at(1));
}

QTEST_MAIN(ComposerAttachmentsTest)
#include "tst_composerattachments.moc"
