// SPDX-License-Identifier: MIT
#include "lumora/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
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

QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "tst_userdefaults.moc"
