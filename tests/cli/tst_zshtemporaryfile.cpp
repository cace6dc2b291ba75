// SPDX-License-Identifier: MIT
// Which files count as zsh's edit-command-line file: decided from the path alone, so the
// folders that a test cannot create files in are covered here.
#include "cli/EditRoad.h"

#include <QTest>

using namespace lumora;

class TestZshTemporaryFile final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("TMPDIR", "/var/tmp/lumora-test-tmp/"); }

    void decidedByFolderAndName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("/tmp") << "/tmp/zsh1234" << true;
        QTest::newRow("/private/tmp, upper case") << "/private/tmp/ZSHabc" << true;
        QTest::newRow("TMPDIR with a trailing slash") << "/var/tmp/lumora-test-tmp/zshX" << true;
        QTest::newRow("a folder inside /tmp") << "/tmp/sub/zsh1234" << false;
        QTest::newRow("a folder named like /tmp") << "/tmpx/zsh1234" << false;
        QTest::newRow("name only contains zsh") << "/tmp/my-zsh" << false;
        QTest::newRow("home") << "/home/u/zshrc" << false;
    }

    void decidedByFolderAndName()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(EditRoad::isZshEditCommandLineTemporaryFile(path), expected);
    }
};

QTEST_GUILESS_MAIN(TestZshTemporaryFile)
#include "tst_zshtemporaryfile.moc"
