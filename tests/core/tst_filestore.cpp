// SPDX-License-Identifier: MIT
#include "lumora/Errors.h"
#include "lumora/FileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumora;

class FileStoreTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before every test function, so each test starts with its own empty
    // temporary directory as XDG_DATA_HOME; replacing the old QTemporaryDir deletes it and
    // everything the previous test created.
    void init();
    void dataFolderFollowsXdgDataHome();
    void noDataLocationFallsBackToHome();
    void createsTheSixFoldersAndToleratesExistingOnes();
    void stopsAtTheFirstFolderThatCannotBeMade();
    void fileNamesUseUpperCaseIdentifiers();
    void malformedRequestNameKeepsStemAndIsFreshEachTime_data();
    void malformedRequestNameKeepsStemAndIsFreshEachTime();
    void parsesOnlyCanonicalIdentifiers_data();
    void parsesOnlyCanonicalIdentifiers();

private:
    // Held through unique_ptr so that init can swap in a fresh directory for every test.
    std::unique_ptr<QTemporaryDir> m_data;
};

void FileStoreTest::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    // Every expected path in these tests is built from this directory, so the FileStore paths must
    // follow the value set here for the current test.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data->path()));
}

void FileStoreTest::dataFolderFollowsXdgDataHome()
{
    // The base folder is "Lumora" directly under the data home, and the requests folder is
    // "Requests" inside that.
    QCOMPARE(FileStore::baseDirectory(), m_data->filePath(QStringLiteral("Lumora")));
    QCOMPARE(FileStore::requestsDirectory(), m_data->filePath(QStringLiteral("Lumora/Requests")));
    // Reading the paths creates nothing.
    QVERIFY(!QFileInfo::exists(FileStore::baseDirectory()));
}

void FileStoreTest::noDataLocationFallsBackToHome()
{
    // An empty data location falls back to the home directory; any other location simply gets
    // "Lumora" appended, for example "/srv/data" gives "/srv/data/Lumora".
    QCOMPARE(FileStore::baseDirectoryIn(QString()), QDir::home().filePath(QStringLiteral("Lumora")));
    QCOMPARE(FileStore::baseDirectoryIn(QStringLiteral("/srv/data")), QStringLiteral("/srv/data/Lumora"));
}

// Lists the six queue folders in the order ensureDirectoriesExist makes them, as
// stopsAtTheFirstFolderThatCannotBeMade shows: base, requests, responses, completed, malformed,
// pending terminal submissions.
static QStringList queueFolders()
{
    return {FileStore::baseDirectory(),
            FileStore::requestsDirectory(),
            FileStore::responsesDirectory(),
            FileStore::completedRequestsDirectory(),
            FileStore::malformedRequestsDirectory(),
            FileStore::pendingTerminalSubmissionsDirectory()};
}

void FileStoreTest::createsTheSixFoldersAndToleratesExistingOnes()
{
    FileStore::ensureDirectoriesExist();
    for (const QString &folder : queueFolders())
        QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
    // A file left in the requests folder must survive a second call, so ensureDirectoriesExist
    // neither clears existing folders nor fails on them.
    QFile keep(QDir(FileStore::requestsDirectory()).filePath(QStringLiteral("keep.json")));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    FileStore::ensureDirectoriesExist();
    QVERIFY(keep.exists());
}

void FileStoreTest::stopsAtTheFirstFolderThatCannotBeMade()
{
    // Only the base folder is made in advance, so the requests folder is still created by the call
    // below before it reaches the blocked one.
    QVERIFY(QDir().mkpath(FileStore::baseDirectory()));
    // A plain file at the responses path makes creating that folder impossible.
    QFile inTheWay(FileStore::responsesDirectory());
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();

    QVERIFY_THROWS_EXCEPTION(FileSystemError, FileStore::ensureDirectoriesExist());
    // The folders before the failing one exist; the later ones were not attempted.
    QVERIFY(QFileInfo(FileStore::requestsDirectory()).isDir());
    // The blocking file is left as it was; the failed call does not remove or replace it.
    QVERIFY(QFileInfo(FileStore::responsesDirectory()).isFile());
    QVERIFY(!QFileInfo::exists(FileStore::completedRequestsDirectory()));
    QVERIFY(!QFileInfo::exists(FileStore::malformedRequestsDirectory()));
    QVERIFY(!QFileInfo::exists(FileStore::pendingTerminalSubmissionsDirectory()));
}

void FileStoreTest::fileNamesUseUpperCaseIdentifiers()
{
    // parseUuid returns an empty optional on refusal; lower-case input is accepted here and is
    // written back in upper case.
    const auto id = parseUuid(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    QVERIFY(id);
    const QString name = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    // Requests, responses and pending terminal submissions end in ".json"; the completed marker
    // ends in ".done".
    QCOMPARE(FileStore::requestURL(*id), QDir(FileStore::requestsDirectory()).filePath(name + QStringLiteral(".json")));
    QCOMPARE(FileStore::responseURL(*id),
             QDir(FileStore::responsesDirectory()).filePath(name + QStringLiteral(".json")));
    QCOMPARE(FileStore::completedRequestMarkerURL(*id),
             QDir(FileStore::completedRequestsDirectory()).filePath(name + QStringLiteral(".done")));
    QCOMPARE(FileStore::pendingTerminalSubmissionURL(*id),
             QDir(FileStore::pendingTerminalSubmissionsDirectory()).filePath(name + QStringLiteral(".json")));
}

void FileStoreTest::malformedRequestNameKeepsStemAndIsFreshEachTime_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("stem");
    // The stem drops only the last extension: "notes.old.json" keeps "notes.old", and a name with
    // no extension keeps its whole name.
    QTest::newRow("two dots") << QStringLiteral("notes.old.json") << QStringLiteral("notes.old");
    QTest::newRow("identifier") << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json")
                                << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    QTest::newRow("no extension") << QStringLiteral("notes") << QStringLiteral("notes");
}

void FileStoreTest::malformedRequestNameKeepsStemAndIsFreshEachTime()
{
    QFETCH(QString, fileName);
    QFETCH(QString, stem);
    // The source file need not exist; malformedRequestURL only derives a target name from the
    // path.
    const QString source = QDir(FileStore::requestsDirectory()).filePath(fileName);
    const QString first = FileStore::malformedRequestURL(source);
    const QString second = FileStore::malformedRequestURL(source);
    // Two calls for the same source give different names, so repeated moves of the same malformed
    // name cannot collide.
    QVERIFY(first != second);
    // The expected name is the escaped stem, "-invalid-", an upper-case identifier in 8-4-4-4-12
    // hex groups, then ".json", even for a source with no extension; escaping makes the dots in
    // "notes.old" match only literal dots.
    const QRegularExpression pattern(QStringLiteral("^%1-invalid-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.json$")
                                         .arg(QRegularExpression::escape(stem)));
    for (const QString &target : {first, second}) {
        // The target sits directly in the malformed-requests folder, not in a subfolder.
        QCOMPARE(QFileInfo(target).path(), FileStore::malformedRequestsDirectory());
        QVERIFY2(pattern.match(QFileInfo(target).fileName()).hasMatch(), qPrintable(target));
    }
}

void FileStoreTest::parsesOnlyCanonicalIdentifiers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Only the bare 36-character hyphenated form is accepted, in either case; braces, missing
    // hyphens, non-hex digits, trailing whitespace and plain words are refused.
    QTest::newRow("upper") << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0") << true;
    QTest::newRow("lower") << QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0") << true;
    QTest::newRow("all zero") << QStringLiteral("00000000-0000-0000-0000-000000000000") << true;
    QTest::newRow("braces") << QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}") << false;
    QTest::newRow("no hyphens") << QStringLiteral("0F1E2D3C4B5A69788796A5B4C3D2E1F0") << false;
    QTest::newRow("not hex") << QStringLiteral("0G1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0") << false;
    QTest::newRow("trailing space") << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 ") << false;
    QTest::newRow("word") << QStringLiteral("notes") << false;
}

void FileStoreTest::parsesOnlyCanonicalIdentifiers()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto id = parseUuid(text);
    QCOMPARE(id.has_value(), valid);
    if (valid)
        QCOMPARE(uuidText(*id), text.toUpper());
}

QTEST_GUILESS_MAIN(FileStoreTest)
#include "tst_filestore.moc"
