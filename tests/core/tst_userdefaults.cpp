// SPDX-License-Identifier: MIT
#include "lumora/UserDefaults.h"

#include "lumora/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace lumora;

class UserDefaultsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void valuesKeepTheirTypeAcrossReload();
    void standardFollowsXdgConfigHome();
    void unparsableFileIsMovedAsideAfterTheRecheck();
    void fileThatCannotBeReadIsNeverWritten_data();
    void fileThatCannotBeReadIsNeverWritten();
    void halfSavedHandEditIsKept();
    void handEditsRacingWritesAreKept();
    void writesKeepEditsMadeElsewhere_data();
    void writesKeepEditsMadeElsewhere();
    void followsTheFileWhileRunning();
    void processesWritingAtOnceLoseNothing();
};

void UserDefaultsTest::valuesKeepTheirTypeAcrossReload()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nested/defaults.json"));
    {
        UserDefaults defaults(path);
        QSignalSpy changed(&defaults, &UserDefaults::changed);
        defaults.setValue(QStringLiteral("Flag"), true);
        defaults.setValue(QStringLiteral("Count"), 3);
        defaults.setValue(QStringLiteral("Name"), QStringLiteral("a/b"));
        defaults.setValue(QStringLiteral("List"), QJsonArray{1, QStringLiteral("x")});
        defaults.setValue(QStringLiteral("Flag"), true); // unchanged: no write, no signal
        QCOMPARE(changed.count(), 4);
    }
    UserDefaults reread(path);
    QCOMPARE(reread.boolean(QStringLiteral("Flag")), std::optional(true));
    QCOMPARE(reread.integer(QStringLiteral("Count")), std::optional<qint64>(3));
    QCOMPARE(reread.string(QStringLiteral("Name")), std::optional(QStringLiteral("a/b")));
    QCOMPARE(reread.value(QStringLiteral("List")).toArray().size(), 2);
    // A Boolean is not read as a number, nor a number as text.
    QCOMPARE(reread.integer(QStringLiteral("Flag")), std::nullopt);
    QCOMPARE(reread.string(QStringLiteral("Count")), std::nullopt);
    reread.remove(QStringLiteral("Flag"));
    QVERIFY(!UserDefaults(path).contains(QStringLiteral("Flag")));
}

void UserDefaultsTest::standardFollowsXdgConfigHome()
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    UserDefaults::standard().setValue(QStringLiteral("Key"), 1);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("lumora/defaults.json"))));
    QCOMPARE(UserDefaults::standardFilePath(), dir.filePath(QStringLiteral("lumora/defaults.json")));
}

// A file that does not parse is looked at again after the recheck delay; one that stayed the
// same is moved aside, and the problem is reported with the place it was kept.
void UserDefaultsTest::unparsableFileIsMovedAsideAfterTheRecheck()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    writeFileAtomically(path, "{\"Key\": \"caf\xe9\"}"); // one byte that is no UTF-8
    UserDefaults defaults(path, std::chrono::milliseconds(200));
    QStringList problems;
    defaults.setProblemReporter([&](const QString &, const QString &detail) { problems.append(detail); });
    QVERIFY(!defaults.contains(QStringLiteral("Key")));
    defaults.setValue(QStringLiteral("App"), 1);
    QCOMPARE(readWholeFile(path), QByteArray("{\"Key\": \"caf\xe9\"}")); // not yet
    QTRY_COMPARE(QDir(dir.path()).entryList({QStringLiteral("defaults.json.unreadable-*")}).size(), 1);
    const QString aside =
        dir.filePath(QDir(dir.path()).entryList({QStringLiteral("defaults.json.unreadable-*")}).first());
    QCOMPARE(readWholeFile(aside), QByteArray("{\"Key\": \"caf\xe9\"}"));
    QCOMPARE(QJsonDocument::fromJson(readWholeFile(path)).object(), (QJsonObject{{QStringLiteral("App"), 1}}));
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains(aside), qPrintable(problems.first()));
}

// What cannot be read at all (not a regular file, too large) is never written over: the store
// runs on what it has, reports it once, and writes its changes once the file is readable.
void UserDefaultsTest::fileThatCannotBeReadIsNeverWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a device") << "device";
    QTest::newRow("folder") << "folder";
    QTest::newRow("over 64 MB") << "large";
}

void UserDefaultsTest::fileThatCannotBeReadIsNeverWritten()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("device"))
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else {
        QFile large(path);
        QVERIFY(large.open(QIODevice::WriteOnly));
        QVERIFY(large.resize(maximumReadableFileSize + 1)); // sparse
    }
    const FileVersion before = fileVersion(path);
    const QFileInfo linkBefore(path);

    UserDefaults defaults(path);
    QStringList problems;
    defaults.setProblemReporter([&](const QString &, const QString &detail) { problems.append(detail); });
    defaults.setValue(QStringLiteral("App"), 1);
    defaults.setValue(QStringLiteral("Other"), true);
    QCOMPARE(defaults.value(QStringLiteral("App")), QJsonValue(1)); // in memory
    QVERIFY(defaults.hasUnwrittenChanges());
    QCOMPARE(fileVersion(path), before);
    QCOMPARE(QFileInfo(path).isSymLink(), linkBefore.isSymLink());
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains(path), qPrintable(problems.first()));
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.unreadable-*")}).isEmpty());

    // Readable again: the changes held back go in.
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(path).removeRecursively());
    else
        QVERIFY(QFile::remove(path));
    writeFileAtomically(path, R"({"Hand": "kept"})");
    defaults.reload();
    QCOMPARE(QJsonDocument::fromJson(readWholeFile(path)).object(),
             (QJsonObject{{QStringLiteral("Hand"), QStringLiteral("kept")},
                          {QStringLiteral("App"), 1},
                          {QStringLiteral("Other"), true}}));
    QVERIFY(!defaults.hasUnwrittenChanges());
}

// An editor that truncates the file and then writes it (nano, echo >) while the store writes:
// the half-saved file is not set aside, and the write goes in over the finished edit.
void UserDefaultsTest::halfSavedHandEditIsKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    writeFileAtomically(path, R"({"Old": 1})");
    UserDefaults defaults(path);
    QFile edit(path);
    QVERIFY(edit.open(QIODevice::WriteOnly | QIODevice::Truncate));
    defaults.setValue(QStringLiteral("App"), 1); // reads the empty file
    edit.write(R"({"Old": 1, "Hand": true})");
    edit.close();
    QTRY_VERIFY(!defaults.hasUnwrittenChanges());
    QCOMPARE(QJsonDocument::fromJson(readWholeFile(path)).object(),
             (QJsonObject{{QStringLiteral("Old"), 1}, {QStringLiteral("Hand"), true}, {QStringLiteral("App"), 1}}));
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.unreadable-*")}).isEmpty());
}

// Hand edits saved by rename while the store writes: a write over a file that changed since
// it was read merges again, so hand edits survive. One window stays open: an edit saved
// between the store's last look and its own rename is replaced. It cannot be closed, because
// an editor takes no lock of ours and rename() replaces whatever is at the name (Linux has no
// rename that happens only if the name still holds the file looked at). The window is no
// wider than a stat() and the rename, but a thread stopped inside it on a busy machine loses
// every edit the other side saves meanwhile. Measured: a store that does not look again before its rename
// lost 157 to 589 of these 600 edits (most runs over 400); this one lost none or a few, at
// most 14 with six copies of the test on two busy cores (7 once under the sanitizers). So a
// few percent tells the two apart by far and still holds on a loaded machine.
void UserDefaultsTest::handEditsRacingWritesAreKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    writeFileAtomically(path, "{}");
    UserDefaults defaults(path);
    constexpr int edits = 600;
    std::atomic<bool> editing = true;
    std::thread editor([&] {
        for (int i = 0; i < edits; ++i) {
            QJsonObject values = QJsonDocument::fromJson(readWholeFile(path)).object();
            values.insert(QStringLiteral("Hand%1").arg(i), i);
            writeFileAtomically(path, QJsonDocument(values).toJson(), Durability::RenameOnly);
        }
        editing = false;
    });
    for (int i = 0; editing; ++i)
        defaults.setValue(QStringLiteral("App"), i);
    editor.join();
    const QJsonObject stored = QJsonDocument::fromJson(readWholeFile(path)).object();
    QStringList lost;
    for (int i = 0; i < edits; ++i) {
        if (!stored.contains(QStringLiteral("Hand%1").arg(i)))
            lost.append(QStringLiteral("Hand%1").arg(i));
    }
    QVERIFY2(lost.size() <= edits * 3 / 100, qPrintable(QStringLiteral("lost: ") + lost.join(QLatin1Char(' '))));
}

// The store writes over what the file holds at that moment: whatever the user or another
// process put there meanwhile survives a write of another key.
void UserDefaultsTest::writesKeepEditsMadeElsewhere_data()
{
    QTest::addColumn<QByteArray>("before");    // the file when the store reads it
    QTest::addColumn<QByteArray>("elsewhere"); // the file after an edit the store has not read yet
    QTest::addColumn<QByteArray>("expected");  // the file after the store sets "App" to 1

    QTest::newRow("key added by hand") << QByteArray(R"({"Old": 1})") << QByteArray(R"({"Old": 1, "Hand": "x"})")
                                       << QByteArray(R"({"Old": 1, "Hand": "x", "App": 1})");
    QTest::newRow("value changed by hand")
        << QByteArray(R"({"Shared": 1})") << QByteArray(R"({"Shared": 2})") << QByteArray(R"({"Shared": 2, "App": 1})");
    QTest::newRow("key removed by hand") << QByteArray(R"({"Gone": true})") << QByteArray("{}")
                                         << QByteArray(R"({"App": 1})");
    QTest::newRow("file deleted") << QByteArray(R"({"Gone": true})") << QByteArray() << QByteArray(R"({"App": 1})");
}

void UserDefaultsTest::writesKeepEditsMadeElsewhere()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, elsewhere);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    writeFileAtomically(path, before);
    UserDefaults defaults(path);
    if (elsewhere.isNull())
        QVERIFY(QFile::remove(path));
    else
        writeFileAtomically(path, elsewhere);

    defaults.setValue(QStringLiteral("App"), 1); // before the store had a chance to read the edit
    QCOMPARE(QJsonDocument::fromJson(readWholeFile(path)).object(), QJsonDocument::fromJson(expected).object());
    QCOMPARE(defaults.value(QStringLiteral("App")), QJsonValue(1));
}

// A running store follows the file: each key whose value changed is announced once, the others
// not at all; a file that is not JSON (an edit half done) leaves the values alone.
void UserDefaultsTest::followsTheFileWhileRunning()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lumora/defaults.json"));
    UserDefaults defaults(path);
    defaults.setValue(QStringLiteral("Same"), 1);
    defaults.setValue(QStringLiteral("Changed"), 1);
    QSignalSpy changed(&defaults, &UserDefaults::changed);

    // As an editor that replaces the file does.
    writeFileAtomically(path, R"({"Same": 1, "Changed": 2, "Added": true})");
    QTRY_COMPARE(defaults.value(QStringLiteral("Changed")), QJsonValue(2));
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(defaults.value(QStringLiteral("Added")), QJsonValue(true));
    QStringList keys;
    for (const QList<QVariant> &signal : std::as_const(changed))
        keys.append(signal.first().toString());
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("Added"), QStringLiteral("Changed")}));

    // As an editor that rewrites it in place does, first with a half-done edit.
    changed.clear();
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"Same": 1, "Chan)");
    }
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"Same": 1, "Changed": 3, "Added": true})");
    }
    QTRY_COMPARE(defaults.value(QStringLiteral("Changed")), QJsonValue(3));
    QCOMPARE(defaults.value(QStringLiteral("Same")), QJsonValue(1));
    QVERIFY(QDir(dir.filePath(QStringLiteral("lumora"))).entryList({QStringLiteral("*.unreadable-*")}).isEmpty());
}

// Two processes that set different keys at the same moment lose neither.
void UserDefaultsTest::processesWritingAtOnceLoseNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    constexpr int keysEach = 40;
    QProcess first, second;
    first.start(QStringLiteral(LUMORA_DEFAULTS_WRITER), {path, QStringLiteral("First"), QString::number(keysEach)});
    second.start(QStringLiteral(LUMORA_DEFAULTS_WRITER), {path, QStringLiteral("Second"), QString::number(keysEach)});
    QVERIFY(first.waitForFinished(120000));
    QVERIFY(second.waitForFinished(120000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);
    const QJsonObject stored = QJsonDocument::fromJson(readWholeFile(path)).object();
    QCOMPARE(stored.size(), 2 * keysEach);
    for (int i = 0; i < keysEach; ++i) {
        QCOMPARE(stored.value(QStringLiteral("First%1").arg(i)), QJsonValue(i));
        QCOMPARE(stored.value(QStringLiteral("Second%1").arg(i)), QJsonValue(i));
    }
}

QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "tst_userdefaults.moc"
