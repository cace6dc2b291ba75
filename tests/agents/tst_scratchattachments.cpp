// SPDX-License-Identifier: MIT
// Attachments of a prompt and the store of managed copies.
#include "agents/ScratchAttachment.h"
#include "agents/ScratchAttachmentImportStore.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

// Fixture for attachment path cleanup, attachment kind detection, and the import store's managed
// copies and their cleanup. init runs before every slot, so each case starts without the store's
// folder.
class ScratchAttachmentsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void normalizedKeepsFirstOfEachPath_data();
    void normalizedKeepsFirstOfEachPath();
    void kindOfPath_data();
    void kindOfPath();
    void decodedAttachmentWithoutFlagIsNotManaged();
    void importRemoteFileNames_data();
    void importRemoteFileNames();
    void importImage();
    void cleanupDeletesOnlyUnreferencedManagedCopiesInTheFolder();

private:
    // Isolated home for the tests. init enters it before each case; the file helpers use its path
    // for sources and scratch folders.
    lumora::test::TestHome m_root;
};

// Runs before each case. The store's base folder is removed here so no imported copy from an
// earlier case is left over, and importImage can check that a failed paste creates no import
// folder.
void ScratchAttachmentsTest::init()
{
    QVERIFY(m_root.isValid());
    m_root.enter();
    // removeRecursively on a folder that does not exist succeeds without doing anything, so the
    // first case needs no special handling.
    QDir(FileStore::baseDirectory()).removeRecursively();
}

// Helper that gives each attachment a fresh random id, so a test can tell which duplicate
// survived. managed defaults to false, the flag of a user's own file.
static ScratchAttachment attachment(const QString &path, bool managed = false)
{
    return {QUuid::createUuid(), path, managed};
}

// Each row lists the input paths and the paths normalized should keep, in first-seen order. In the
// first row "/w/./b.txt" and "/w/b.txt" are the same file, and "/w/x/../a.txt" is "/w/a.txt", so
// four inputs leave two.
void ScratchAttachmentsTest::normalizedKeepsFirstOfEachPath_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("dot and dot-dot") << QStringList{"/w/a.txt", "/w/./b.txt", "/w/x/../a.txt", "/w/b.txt"}
                                     << QStringList{"/w/a.txt", "/w/b.txt"};
    // "/w//d/" and "/w/d" are the same folder. The first one survives, in its cleaned form "/w/d".
    QTest::newRow("trailing slash and double slash")
        << QStringList{"/w//d/", "/w/d", "/v"} << QStringList{"/w/d", "/v"};
    QTest::newRow("order kept") << QStringList{"/c", "/a", "/b", "/a"} << QStringList{"/c", "/a", "/b"};
}

// Builds attachments with alternating flags (false, true, false, …). If a later duplicate replaced
// the first one, the survivor's id and flag would show it.
void ScratchAttachmentsTest::normalizedKeepsFirstOfEachPath()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, expected);
    QList<ScratchAttachment> input;
    for (const QString &path : paths)
        input.append(attachment(path, input.size() % 2 == 1));
    const QList<ScratchAttachment> result = ScratchAttachment::normalized(input);
    QStringList resultPaths;
    for (const ScratchAttachment &item : result)
        resultPaths.append(item.path);
    QCOMPARE(resultPaths, expected);
    // The survivor is the first attachment with that path, identity and flag unchanged.
    QCOMPARE(result.first().id, input.first().id);
    QCOMPARE(result.first().isManagedCopy, input.first().isManagedCopy);
}

// Each row gives a path relative to the test home and the expected isDirectory and isImage
// results. The "missing" rows expect image detection by extension, ignoring case, without the file
// existing. The "missing path" row expects isDirectory to be false when nothing exists at the
// path.
void ScratchAttachmentsTest::kindOfPath_data()
{
    QTest::addColumn<QString>("relative"); // under the temporary root
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<bool>("isImage");
    QTest::newRow("folder") << "folder" << true << false;
    QTest::newRow("missing png") << "missing.png" << false << true;
    QTest::newRow("missing jpeg, capitals") << "missing.JPG" << false << true;
    QTest::newRow("svg") << "drawing.svg" << false << true;
    QTest::newRow("text") << "notes.txt" << false << false;
    QTest::newRow("no extension") << "README" << false << false;
    QTest::newRow("missing path") << "nothing/here" << false << false;
}

void ScratchAttachmentsTest::kindOfPath()
{
    QFETCH(QString, relative);
    QFETCH(bool, isDirectory);
    QFETCH(bool, isImage);
    // Created for every row, though only the "folder" row uses it. mkpath also succeeds when the
    // folder already exists.
    QDir(m_root.path()).mkpath(QStringLiteral("folder"));
    const ScratchAttachment item = attachment(m_root.filePath(relative));
    QCOMPARE(item.isDirectory(), isDirectory);
    QCOMPARE(item.isImage(), isImage);
}

// A path inside the import folder that is decoded from JSON without the managed flag stays a user
// file. Cleanup keeps it, and a JSON round trip gives back an equal attachment.
void ScratchAttachmentsTest::decodedAttachmentWithoutFlagIsNotManaged()
{
    const QString inside = QDir(ScratchAttachmentImportStore::importDirectory()).filePath(QStringLiteral("copy.txt"));
    FileStore::createDirectory(ScratchAttachmentImportStore::importDirectory());
    writeFileAtomically(inside, "x");
    // The JSON has no managed-flag key, and its path steps out with ".." and back in. The
    // comparison below expects fromJson to reduce it to the plain file path.
    const ScratchAttachment decoded = ScratchAttachment::fromJson(
        {{"id", "11111111-1111-4111-8111-111111111111"}, {"path", inside + "/../copy.txt"}});
    QCOMPARE(decoded.path, inside);
    QVERIFY(!decoded.isManagedCopy);
    // The file lies in the import folder, but the flag is off, so cleanup must leave it.
    ScratchAttachmentImportStore::cleanup({decoded});
    QVERIFY(QFile::exists(inside));
    QCOMPARE(ScratchAttachment::fromJson(decoded.toJson()), decoded);
}

// Each row pairs a remote name with the name expected after the generated prefix. Only the last
// path component is kept, so "../../etc/passwd" leaves "passwd". With no usable last component the
// name falls back to "Attachment".
void ScratchAttachmentsTest::importRemoteFileNames_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("expectedName");
    QTest::newRow("plain") << "report.pdf"
                           << "report.pdf";
    QTest::newRow("folder parts dropped") << "../../etc/passwd"
                                          << "passwd";
    QTest::newRow("empty last component") << "photos/"
                                          << "Attachment";
    QTest::newRow("empty") << ""
                           << "Attachment";
}

// Imports one source twice with one id. The copies must differ in path, sit directly in the import
// folder, keep the given id and the managed flag, hold the source bytes and leave the source in
// place.
void ScratchAttachmentsTest::importRemoteFileNames()
{
    QFETCH(QString, filename);
    QFETCH(QString, expectedName);
    const QString source = m_root.filePath(QStringLiteral("download.bin"));
    writeFileAtomically(source, "payload");
    const QUuid id = QUuid::createUuid();
    const ScratchAttachment first = ScratchAttachmentImportStore::importRemoteFile(id, source, filename);
    const ScratchAttachment second = ScratchAttachmentImportStore::importRemoteFile(id, source, filename);
    QCOMPARE(first.id, id);
    QVERIFY(first.isManagedCopy);
    // Two imports made right after each other get different paths, so the second copy never
    // overwrites the first.
    QVERIFY(first.path != second.path);
    QCOMPARE(QFileInfo(first.path).absolutePath(), ScratchAttachmentImportStore::importDirectory());
    // Expected name layout: a date, a time with dots between its parts, six upper-case hex
    // characters, then the kept name, all separated by single spaces. Group 1 captures the kept
    // name.
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}\\.\\d{2}\\.\\d{2} [0-9A-F]{6} (.*)$"));
    const QRegularExpressionMatch match = pattern.match(QFileInfo(first.path).fileName());
    QVERIFY2(match.hasMatch(), qPrintable(first.path));
    QCOMPARE(match.captured(1), expectedName);
    QCOMPARE(readWholeFile(first.path), QByteArray("payload"));
    QVERIFY(QFile::exists(source));

    // A source that does not exist throws FileSystemError instead of returning an attachment.
    QVERIFY_THROWS_EXCEPTION(
        FileSystemError,
        ScratchAttachmentImportStore::importRemoteFile(id, m_root.filePath(QStringLiteral("gone")), filename));
}

// Mime data holding only text gives nullopt and must not create the import folder. Image data is
// saved as a managed copy whose name ends in " Pasted Image.png" and which reads back as an image.
void ScratchAttachmentsTest::importImage()
{
    QMimeData text;
    text.setText(QStringLiteral("no image here"));
    QCOMPARE(ScratchAttachmentImportStore::importImage(&text), std::nullopt);
    QVERIFY(!QFile::exists(ScratchAttachmentImportStore::importDirectory()));

    // A 4×3 image is enough: reading the file back at the same size shows it was written as a
    // readable image.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QMimeData data;
    data.setImageData(image);
    const auto imported = ScratchAttachmentImportStore::importImage(&data);
    QVERIFY(imported);
    QVERIFY(imported->isManagedCopy);
    QVERIFY(imported->path.endsWith(QLatin1String(" Pasted Image.png")));
    QVERIFY(imported->isImage());
    QImage reread(imported->path);
    QCOMPARE(reread.size(), QSize(4, 3));
}

// Cleanup gets five attachments. An unreferenced managed copy is deleted. A managed copy the
// reference check claims is kept. A flagged attachment outside the import folder is kept as the
// user's file. An unflagged one is kept. A flagged path that does not exist must not stop the
// rest.
void ScratchAttachmentsTest::cleanupDeletesOnlyUnreferencedManagedCopiesInTheFolder()
{
    const QString source = m_root.filePath(QStringLiteral("mine.txt"));
    writeFileAtomically(source, "the user's file");
    const ScratchAttachment copy = ScratchAttachmentImportStore::importRemoteFile(QUuid::createUuid(), source, "a.txt");
    const ScratchAttachment listed =
        ScratchAttachmentImportStore::importRemoteFile(QUuid::createUuid(), source, "b.txt");
    const ScratchAttachment outside = attachment(source, true); // flagged, but not in the folder
    const ScratchAttachment own = attachment(source, false);

    // The installed check reports listed.path as still referenced, so cleanup keeps that copy. The
    // returned token removes the check below.
    const int token =
        ScratchAttachmentImportStore::installReferenceCheck([&](const QString &path) { return path == listed.path; });
    ScratchAttachmentImportStore::cleanup({copy, listed, outside, own, attachment(copy.path + ".gone", true)});
    QVERIFY(!QFile::exists(copy.path));
    QVERIFY(QFile::exists(listed.path));
    QVERIFY(QFile::exists(source));

    ScratchAttachmentImportStore::removeReferenceCheck(token);
    // With the check gone nothing claims listed, so this cleanup deletes it. The import folder
    // itself stays even when it is left empty.
    ScratchAttachmentImportStore::cleanup({listed});
    QVERIFY(!QFile::exists(listed.path));
    QVERIFY(QFile::exists(ScratchAttachmentImportStore::importDirectory()));
}

QTEST_MAIN(ScratchAttachmentsTest)
#include "tst_scratchattachments.moc"
