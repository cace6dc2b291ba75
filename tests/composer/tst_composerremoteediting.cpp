// SPDX-License-Identifier: MIT
// What a composer offers the phone: its title, a text edited on the phone with the selection
// brought into range, received files, and submit and cancel on the phone's behalf.
#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "composer/ComposerRemoteEditing.h"
#include "composer/ComposerTextView.h"
#include "lumora/Async.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <limits>

using namespace lumora;

// Registered so an optional selection can serve as a test column, where an empty value means the
// phone sent no selection.
Q_DECLARE_METATYPE(std::optional<LumoraTextSelection>)

namespace {

// Collects the texts handed over for the terminal and counts cancellations. The ordinary submit
// callback does nothing, so only the remote paths are recorded.
class RecordingDelegate final : public QObject, public ComposerPanelControllerDelegate {
public:
    QStringList delivered;
    int cancellations = 0;
    void composerPanelControllerDidSubmit(ComposerPanelController *, const QString &, const QList<ScratchAttachment> &,
                                          const std::optional<QuickTaskPreset> &,
                                          const std::optional<ComposerRequest> &) override
    {
    }
    QFuture<void> submitRemoteTerminalText(const QString &text, ComposerPanelController *,
                                           const ComposerRequest &) override
    {
        delivered.append(text);
        // An already finished future, so waitForFinished in the tests returns at once.
        return async::ready();
    }
    void composerPanelControllerDidCancel(ComposerPanelController *, const std::optional<ComposerRequest> &) override
    {
        ++cancellations;
    }
};

// Passing a request makes the controller an editor composer. Each call gets a fresh id and the
// current UTC time, and the optional path feeds the title rows.
ComposerRequest requestFor(const std::optional<QString> &file)
{
    ComposerRequest request;
    request.id = QUuid::createUuid();
    request.createdAt = QDateTime::currentDateTimeUtc();
    request.filePath = file;
    return request;
}

// Used to check that the selection arithmetic clamps rather than overflowing when location and
// length are added.
constexpr qint64 maximum = std::numeric_limits<qint64>::max();

} // namespace

class ComposerRemoteEditingTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void phoneTextReplacesTheTextWithTheSelectionInRange_data();
    void phoneTextReplacesTheTextWithTheSelectionInRange();
    void theSameTextLeavesTheUsersSelection();
    void titles_data();
    void titles();
    void receivedFilesJoinAQuickTaskComposerOnly();
    void submitAndCancelOnlyForATerminalComposer();
};

void ComposerRemoteEditingTest::phoneTextReplacesTheTextWithTheSelectionInRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<LumoraTextSelection>>("selection");
    QTest::addColumn<qint64>("location");
    QTest::addColumn<qint64>("length");
    const QString emoji = QStringLiteral("a\U0001F600bc"); // 5 UTF-16 units
    // The selection {1, 2} covers exactly the two units of the surrogate pair and is kept as
    // given.
    QTest::newRow("inside") << emoji << std::optional<LumoraTextSelection>({1, 2}) << qint64(1) << qint64(2);
    QTest::newRow("no selection: caret at the end")
        << emoji << std::optional<LumoraTextSelection>() << qint64(5) << qint64(0);
    QTest::newRow("beyond the end") << emoji << std::optional<LumoraTextSelection>({9, 0}) << qint64(5) << qint64(0);
    // From location 3 only 5 - 3 = 2 units remain, so the length is cut to 2.
    QTest::newRow("length past the end is cut")
        << emoji << std::optional<LumoraTextSelection>({3, 40}) << qint64(3) << qint64(2);
    QTest::newRow("negative values count as 0")
        << emoji << std::optional<LumoraTextSelection>({-4, -2}) << qint64(0) << qint64(0);
    // The location clamps to 5 and the length to the 0 units left, with no wrap on adding the two.
    QTest::newRow("64-bit limits do not wrap")
        << emoji << std::optional<LumoraTextSelection>({maximum, maximum}) << qint64(5) << qint64(0);
    // The length is cut to the 5 - 2 = 3 units after location 2.
    QTest::newRow("length at the limit") << emoji << std::optional<LumoraTextSelection>({2, maximum}) << qint64(2)
                                         << qint64(3);
    QTest::newRow("lowest location") << emoji
                                     << std::optional<LumoraTextSelection>({std::numeric_limits<qint64>::min(), 3})
                                     << qint64(0) << qint64(3);
    // Counted in the text as it is: each CR LF is two units (15 in all), not one break.
    const QString crLf = QStringLiteral("one\r\ntwo\r\nthree");
    QTest::newRow("CR LF: caret before the last line")
        << crLf << std::optional<LumoraTextSelection>({10, 0}) << qint64(10) << qint64(0);
    QTest::newRow("CR LF: no selection, caret at the end")
        << crLf << std::optional<LumoraTextSelection>() << qint64(15) << qint64(0);
    QTest::newRow("CR LF: a line selected")
        << crLf << std::optional<LumoraTextSelection>({5, 3}) << qint64(5) << qint64(3);
    QTest::newRow("CR LF: between CR and LF counts as before")
        << crLf << std::optional<LumoraTextSelection>({4, 2}) << qint64(3) << qint64(3);
}

void ComposerRemoteEditingTest::phoneTextReplacesTheTextWithTheSelectionInRange()
{
    QFETCH(QString, text);
    QFETCH(std::optional<LumoraTextSelection>, selection);
    QFETCH(qint64, location);
    QFETCH(qint64, length);
    // With no request this is a quick-task composer. Its starting text is replaced by the phone's
    // text.
    ComposerPanelController controller(std::nullopt, QStringLiteral("typed on the computer"), {}, std::nullopt);
    ComposerRemoteEditing editing(controller);
    editing.applyRemoteEdit(text, selection);
    QCOMPARE(controller.text(), text);
    // selection() reports offsets in the new text's own UTF-16 units, after clamping.
    QCOMPARE(editing.selection(), (LumoraTextSelection{location, length}));
    // The caret is where the phone meant it: the text after it is the text after the offset.
    QTextCursor rest = controller.textView()->textCursor();
    rest.setPosition(rest.selectionEnd());
    rest.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    // Line breaks come out of selectedText as paragraph separators, so both sides are turned into
    // '\n' before comparing.
    QCOMPARE(rest.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')),
             text.mid(location + length).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// When the phone sends the text the composer already holds, its selection is ignored and the caret
// the user placed at 2 stays.
void ComposerRemoteEditingTest::theSameTextLeavesTheUsersSelection()
{
    ComposerPanelController controller(std::nullopt, QStringLiteral("same text"), {}, std::nullopt);
    QTextCursor cursor = controller.textView()->textCursor();
    cursor.setPosition(2);
    controller.textView()->setTextCursor(cursor);
    ComposerRemoteEditing editing(controller);
    editing.applyRemoteEdit(QStringLiteral("same text"), LumoraTextSelection{0, 4});
    QCOMPARE(editing.selection(), (LumoraTextSelection{2, 0}));
}

void ComposerRemoteEditingTest::titles_data()
{
    QTest::addColumn<bool>("editor");
    QTest::addColumn<std::optional<QString>>("file");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("title");
    // Without a request the title is fixed.
    QTest::newRow("quick task") << false << std::optional<QString>() << false << QStringLiteral("Quick Task");
    QTest::newRow("request file") << true << std::optional<QString>(QStringLiteral("/tmp/notes/prompt.md")) << false
                                  << QStringLiteral("prompt.md");
    QTest::newRow("path ending in a separator")
        << true << std::optional<QString>(QStringLiteral("/tmp/notes/")) << false << QStringLiteral("notes");
    QTest::newRow("request without a file") << true << std::optional<QString>() << false << QStringLiteral("Editor");
    // Allowing remote terminal submit takes precedence over the file name.
    QTest::newRow("captured terminal") << true << std::optional<QString>(QStringLiteral("/tmp/x.md")) << true
                                       << QStringLiteral("Terminal");
}

void ComposerRemoteEditingTest::titles()
{
    QFETCH(bool, editor);
    QFETCH(std::optional<QString>, file);
    QFETCH(bool, terminal);
    QFETCH(QString, title);
    // Only the editor rows pass a request, which is what separates them from the quick-task row.
    ComposerPanelController controller(editor ? std::optional(requestFor(file)) : std::nullopt, {}, {}, std::nullopt);
    controller.setAllowsRemoteTerminalSubmit(terminal);
    QCOMPARE(ComposerRemoteEditing(controller).syncTitle(), title);
}

void ComposerRemoteEditingTest::receivedFilesJoinAQuickTaskComposerOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Writes five bytes, the byteCount expected further down.
    file.write("12345");
    file.close();
    const ScratchAttachment copy{QUuid::createUuid(), path, true};

    ComposerPanelController quickTask(std::nullopt, {}, {}, std::nullopt);
    // Handing over the same attachment twice leaves one entry, so a repeated id is not added
    // again.
    ComposerRemoteEditing(quickTask).appendManagedRemoteAttachments({copy, copy});
    QCOMPARE(quickTask.scratchAttachments(), QList<ScratchAttachment>{copy});
    ComposerPanelController editor(requestFor(std::nullopt), {}, {}, std::nullopt);
    // An editor composer does not take received files.
    ComposerRemoteEditing(editor).appendManagedRemoteAttachments({copy});
    QVERIFY(editor.scratchAttachments().isEmpty());

    const QDateTime at = QDateTime::currentDateTimeUtc();
    // The filename comes from the path's last component, the byte count matches the five bytes on
    // disk, and this png counts as an image. The asset record name and checksum are left empty.
    const LumoraRemoteAttachment remote = ComposerRemoteEditing::remoteAttachment(copy, at);
    QCOMPARE(remote.id, copy.id);
    QCOMPARE(remote.filename, QStringLiteral("photo.png"));
    QCOMPARE(remote.byteCount, std::optional<qint64>(5));
    QVERIFY(remote.isImage);
    QVERIFY(!remote.assetRecordName && !remote.checksumSHA256);

    // The copy is the quick-task composer's now: discarding the composer deletes it.
    quickTask.discardManagedImportedAttachments();
    // After discarding, the composer lists no attachments.
    QVERIFY(quickTask.scratchAttachments().isEmpty());
}

void ComposerRemoteEditingTest::submitAndCancelOnlyForATerminalComposer()
{
    RecordingDelegate delegate;
    // A file request whose terminal submit was never allowed.
    ComposerPanelController fileRequest(requestFor(QStringLiteral("/tmp/x.md")), QStringLiteral("text"), {},
                                        std::nullopt);
    fileRequest.setComposerDelegate(&delegate);
    ComposerRemoteEditing fileEditing(fileRequest);
    try {
        // The try covers both the call and the wait, so the error may be thrown by either.
        fileEditing.submitForRemotePanelEdit().waitForFinished();
        QFAIL("submitted a composer that has no terminal window");
    } catch (const RemotePanelSubmitError &error) {
        QCOMPARE(error.kind(), RemotePanelSubmitError::Case::NotAllowed);
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("This panel cannot be submitted back to Terminal from iPhone."));
    }
    // Cancelling also throws, and synchronously, since no future is involved.
    QVERIFY_THROWS_EXCEPTION(RemotePanelSubmitError, fileEditing.cancelForRemotePanelEdit());
    // Neither refused action reached the delegate.
    QVERIFY(delegate.delivered.isEmpty());
    QCOMPARE(delegate.cancellations, 0);

    ComposerPanelController terminal(requestFor(std::nullopt), QStringLiteral("ls -la"), {}, std::nullopt);
    // The request has no file, and terminal submit is allowed explicitly.
    terminal.setAllowsRemoteTerminalSubmit(true);
    terminal.setComposerDelegate(&delegate);
    ComposerRemoteEditing terminalEditing(terminal);
    terminalEditing.submitForRemotePanelEdit().waitForFinished();
    // The composer's current text is handed to submitRemoteTerminalText as it stands.
    QCOMPARE(delegate.delivered, QStringList{QStringLiteral("ls -la")});
    terminalEditing.cancelForRemotePanelEdit();
    // Cancel reaches the delegate exactly once.
    QCOMPARE(delegate.cancellations, 1);
}

// The .moc include is needed because a Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(ComposerRemoteEditingTest)
#include "tst_composerremoteediting.moc"
