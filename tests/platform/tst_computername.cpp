// SPDX-License-Identifier: MIT
// The name the phone shows for this computer: the pretty host name, else the host name, else
// "Lumora".
#include "platform/bus/ComputerName.h"

#include <QTest>

using namespace lumora;

// Needed so that std::optional<QString> can be a QTest data column.
Q_DECLARE_METATYPE(std::optional<QString>)

class ComputerNameTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fallbacks_data();
    void fallbacks();
};

// Rows walk the fallback order: hostnamed's pretty name, then PRETTY_HOSTNAME from the
// machine-info text, then the host name, then "Lumora"; a blank value at any step passes on to the
// next.
void ComputerNameTest::fallbacks_data()
{
    QTest::addColumn<std::optional<QString>>("hostnamed");
    QTest::addColumn<QByteArray>("machineInfo");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("expected");

    // No answer at all, as against std::optional<QString>(QString()), which is an answer with no
    // name; both fall through to the file.
    const std::optional<QString> none;
    const QByteArray pretty = "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's Laptop\"\nDEPLOYMENT=production\n";
    QTest::newRow("hostnamed's pretty name first") << std::optional<QString>(QStringLiteral("Studio Mäc")) << pretty
                                                   << QStringLiteral("anna-pc") << QStringLiteral("Studio Mäc");
    QTest::newRow("hostnamed says none: the file's")
        << std::optional<QString>(QString()) << pretty << QStringLiteral("anna-pc") << QStringLiteral("Anna's Laptop");
    QTest::newRow("no hostnamed: the file's")
        << none << pretty << QStringLiteral("anna-pc") << QStringLiteral("Anna's Laptop");
    // Inside single quotes the backslash is kept as written, and of two PRETTY_HOSTNAME lines the
    // later one wins.
    QTest::newRow("single quotes, the last assignment counts")
        << none << QByteArray("PRETTY_HOSTNAME=old\nPRETTY_HOSTNAME='Desk \\ 2'\n") << QStringLiteral("anna-pc")
        << QStringLiteral("Desk \\ 2");
    // Inside double quotes a backslash escapes the quote that follows it.
    QTest::newRow("escapes in double quotes") << none << QByteArray("PRETTY_HOSTNAME=\"The \\\"big\\\" one\"")
                                              << QStringLiteral("anna-pc") << QStringLiteral("The \"big\" one");
    QTest::newRow("bare value") << none << QByteArray("  PRETTY_HOSTNAME=Kitchen\n") << QStringLiteral("anna-pc")
                                << QStringLiteral("Kitchen");
    QTest::newRow("blank pretty names: the host name")
        << std::optional<QString>(QStringLiteral("  ")) << QByteArray("PRETTY_HOSTNAME=\" \"\n")
        << QStringLiteral("anna-pc") << QStringLiteral("anna-pc");
    // A line starting with # is a comment and ICON_NAME is another key, so neither supplies the
    // name.
    QTest::newRow("a commented or other key is not the name")
        << none << QByteArray("#PRETTY_HOSTNAME=Old\nICON_NAME=computer-laptop\n") << QStringLiteral("anna-pc")
        << QStringLiteral("anna-pc");
    QTest::newRow("no file, no host name") << none << QByteArray() << QStringLiteral("") << QStringLiteral("Lumora");
    // A tab, an empty value and a lone space all count as blank, which leaves only the fixed
    // fallback.
    QTest::newRow("nothing but blanks anywhere")
        << std::optional<QString>(QStringLiteral("\t")) << QByteArray("PRETTY_HOSTNAME=") << QStringLiteral(" ")
        << QStringLiteral("Lumora");
}

void ComputerNameTest::fallbacks()
{
    QFETCH(std::optional<QString>, hostnamed);
    QFETCH(QByteArray, machineInfo);
    QFETCH(QString, hostName);
    QFETCH(QString, expected);
    QCOMPARE(ComputerName::choose(hostnamed, machineInfo, hostName), expected);
}

QTEST_GUILESS_MAIN(ComputerNameTest)
#include "tst_computername.moc"
