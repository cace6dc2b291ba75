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

using namespace lumora;

class UserDefaultsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void valuesKeepTheirTypeAcrossReload();
    void standardFollowsXdgConfigHome();
    void unreadableFileIsMovedAsideNotOverwritten();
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

void UserDefaultsTest::unreadableFileIsMovedAsideNotOverwritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();
    UserDefaults defaults(path);
    QVERIFY(!defaults.contains(QStringLiteral("anything")));
    defaults.setValue(QStringLiteral("Key"), 1);
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("defaults.json.unreadable-*")});
    QCOMPARE(aside.size(), 1);
    QFile kept(dir.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("{ not json"));
}

// The store writes over what the file holds at that moment: whatever the user or another
// process put there meanwhile survives a write of another key.
void UserDefaultsTest::writesKeepEditsMadeElsewhere_data()
{
    QTest::addColumn<QByteArray>("before");     // the file when the store reads it
    QTest::addColumn<QByteArray>("elsewhere");  // the file after an edit the store has not read yet
    QTest::addColumn<QByteArray>("expected");   // the file after the store sets "App" to 1

    QTest::newRow("key added by hand") << QByteArray(R"({"Old": 1})") << QByteArray(R"({"Old": 1, "Hand": "x"})")
                                       << QByteArray(R"({"Old": 1, "Hand": "x", "App": 1})");
    QTest::newRow("value changed by hand") << QByteArray(R"({"Shared": 1})") << QByteArray(R"({"Shared": 2})")
                                           << QByteArray(R"({"Shared": 2, "App": 1})");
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
