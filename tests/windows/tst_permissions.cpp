// SPDX-License-Identifier: MIT
// The permission rows made from what the desktop offers, their summary, the probe of the
// notification service on this test's own session bus, and the settings page a row opens.
#include "windows/PermissionCenter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;
using Kind = PermissionDescriptor::Kind;
using Status = PermissionDescriptor::Status;
using Section = PermissionDescriptor::Section;

// Tests of PermissionCenter and PermissionSummary. One group of tests builds rows directly from
// PermissionFacts and a settings lookup, then checks their order, sections, statuses and action
// titles, and the title and detail texts the summary derives from them. The bus test asks
// fetchFacts and fetchDescriptors for results on a session bus where the test itself claims and
// then releases the notification name. The last test puts a fake gnome-control-center alone on
// PATH and sets XDG_CURRENT_DESKTOP, so settingsCommand and performAction resolve to that script.
// The metatype declaration lets PermissionFacts be a QTest data column.
Q_DECLARE_METATYPE(PermissionFacts)

class PermissionsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsFollowFacts_data();
    void rowsFollowFacts();
    void summaryTexts_data();
    void summaryTexts();
    void notificationServiceIsProbedOnTheBus();
    void settingsPageOfTheDesktopOpens();
};

void PermissionsTest::rowsFollowFacts_data()
{
    QTest::addColumn<PermissionFacts>("facts");
    QTest::addColumn<bool>("settingsKnown");
    // Kept as ints and compared against int(rows[i].status), one per row in the fixed row order.
    QTest::addColumn<QList<int>>("statuses"); // the four counted rows
    QTest::addColumn<QStringList>("actions"); // of notifications and microphone
    QTest::addColumn<QString>("summaryTitle");
    // The i-th fact drives the i-th counted row, as the third case shows: {true, false, true,
    // false} gives Granted, NeedsAttention, Granted, NeedsAttention.
    QTest::newRow("everything there, settings known")
        << PermissionFacts{true, true, true, true} << true
        << QList<int>{int(Status::Granted), int(Status::Granted), int(Status::Granted), int(Status::Granted)}
        << QStringList{"Manage…", "Manage…"} << "Permissions 4/4";
    QTest::newRow("nothing there, settings known")
        << PermissionFacts{false, false, false, false} << true
        << QList<int>{int(Status::NeedsAttention), int(Status::NeedsAttention), int(Status::NeedsAttention),
                      int(Status::NeedsAttention)}
        << QStringList{"Open Settings", "Open Settings"} << "Permissions 0/4";
    // Without a settings page the action titles are absent, and value_or turns them into the empty
    // strings listed here; two of four granted gives 2/4.
    QTest::newRow("no settings page: no buttons") << PermissionFacts{true, false, true, false} << false
                                                  << QList<int>{int(Status::Granted), int(Status::NeedsAttention),
                                                                int(Status::Granted), int(Status::NeedsAttention)}
                                                  << QStringList{"", ""} << "Permissions 2/4";
}

void PermissionsTest::rowsFollowFacts()
{
    QFETCH(PermissionFacts, facts);
    QFETCH(bool, settingsKnown);
    QFETCH(QList<int>, statuses);
    QFETCH(QStringList, actions);
    QFETCH(QString, summaryTitle);
    // Offers a page only for notifications and microphone, and only when settingsKnown is set, so
    // rows 0 and 2 are the only rows that can carry an action title.
    const auto settings = [settingsKnown](Kind kind) -> std::optional<SettingsCommand> {
        if (settingsKnown && (kind == Kind::Notifications || kind == Kind::Microphone))
            return SettingsCommand{"settings", {}};
        return std::nullopt;
    };
    const QList<PermissionDescriptor> rows = PermissionCenter::descriptors(facts, settings);
    QCOMPARE(rows.size(), 6);
    // The first four kinds sit in the Permissions section and enter the summary; the last two are
    // on-demand rows that never count.
    const QList<Kind> order = {Kind::Notifications, Kind::SpeechRecognition, Kind::Microphone,
                               Kind::Accessibility, Kind::ScreenRecording,   Kind::FilesAndFolders};
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].kind, order[i]);
        QCOMPARE(rows[i].section, i < 4 ? Section::Permissions : Section::OnDemandAccess);
        QCOMPARE(rows[i].includesInSummary, i < 4);
    }
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(int(rows[i].status), statuses[i]);
        // A row that needs attention says why.
        QCOMPARE(rows[i].detail.count(QLatin1Char('.')) > 1, rows[i].status == Status::NeedsAttention);
    }
    QCOMPARE(rows[0].actionTitle.value_or(QString()), actions[0]);
    QCOMPARE(rows[2].actionTitle.value_or(QString()), actions[1]);
    // Speech recognition, accessibility and both on-demand rows get no action even when every fact
    // is true, because the lookup returns nothing for them.
    QVERIFY(!rows[1].actionTitle && !rows[3].actionTitle && !rows[4].actionTitle && !rows[5].actionTitle);
    // These two statuses do not depend on the facts; every case above expects them.
    QCOMPARE(rows[4].status, Status::ManagedBySystem);
    QCOMPARE(rows[5].status, Status::OnDemand);
    QCOMPARE(PermissionSummary::of(rows).title(), summaryTitle);
}

void PermissionsTest::summaryTexts_data()
{
    QTest::addColumn<QList<int>>("inSummary"); // statuses of the rows that enter the summary
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    // Detail used when no counted row is managed by the desktop, including the empty list.
    const QString fixed = "Notifications, Speech Recognition, microphone, and keyboard input (XTest) are counted here. "
                          "File and placement access are handled by the desktop when needed.";
    QTest::newRow("all granted") << QList<int>{0, 0, 0, 0} << "Permissions 4/4" << fixed;
    // A managed status drops out of both numbers, so four rows with one managed give 3/3, and the
    // detail names that one separately.
    QTest::newRow("one restricted") << QList<int>{0, 3, 0, 0} << "Permissions 3/3"
                                    << "3 user-changeable permissions are counted here. 1 additional voice-permission "
                                       "status is managed by the desktop and shown for reference.";
    // Two managed statuses leave two counted rows, neither granted, so 0/2; the plural "statuses
    // are" appears once there are two or more.
    QTest::newRow("two restricted") << QList<int>{1, 3, 3, 2} << "Permissions 0/2"
                                    << "2 user-changeable permissions are counted here. 2 additional voice-permission "
                                       "statuses are managed by the desktop and shown for reference.";
    // Singular wording on both sides: "1 user-changeable permission is" and "1 additional
    // voice-permission status is".
    QTest::newRow("one counted")
        << QList<int>{0, 3} << "Permissions 1/1"
        << "1 user-changeable permission is counted here. 1 additional voice-permission status "
           "is managed by the desktop and shown for reference.";
    // When every summary row is managed, the title drops the count and the detail says the status
    // cannot be changed here.
    QTest::newRow("one managed only")
        << QList<int>{3} << "Permission managed by the desktop"
        << "The voice-permission status shown here is managed by the desktop and cannot be "
           "changed in Lumora.";
    QTest::newRow("three managed only")
        << QList<int>{3, 4, 5} << "3 permissions managed by the desktop"
        << "3 voice-permission statuses are managed by the desktop and cannot be changed "
           "in Lumora.";
    // No summary rows gives the bare title with no count, and the same fixed detail as "all
    // granted".
    QTest::newRow("none") << QList<int>{} << "Permissions" << fixed;
}

void PermissionsTest::summaryTexts()
{
    QFETCH(QList<int>, inSummary);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QList<PermissionDescriptor> rows;
    // Each status becomes a counted Notifications row; the kind is the same for all of them, so
    // only the status varies the result.
    for (const int status : inSummary)
        rows.append({Section::Permissions, Kind::Notifications, {}, {}, Status(status), std::nullopt, true});
    // Rows outside the summary never count, whatever their status.
    rows.append({Section::OnDemandAccess, Kind::ScreenRecording, {}, {}, Status::Granted, std::nullopt, false});
    const PermissionSummary summary = PermissionSummary::of(rows);
    QCOMPARE(summary.title(), title);
    QCOMPARE(summary.detail(), detail);
}

// A notification server that only has to own its name.
class NotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("actions")}; }
};

void PermissionsTest::notificationServiceIsProbedOnTheBus()
{
    // QTRY_VERIFY returns from its enclosing function on failure and spins the event loop while it
    // waits, so it runs inside a void lambda; the outer lambda can still return the facts.
    const auto probe = [] {
        QFuture<PermissionFacts> facts = PermissionCenter::fetchFacts();
        [&] { QTRY_VERIFY(facts.isFinished()); }();
        return facts.result();
    };
    // Expects a session bus on which no one owns the notification name yet.
    QVERIFY(!probe().notificationService);

    NotificationServer server;
    // The server lives on its own connection named "server", and its object is exported before the
    // name is claimed.
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QVERIFY(probe().notificationService);
    // With the name owned, the first row, which is notifications in the fixed order, comes out
    // Granted.
    QFuture<QList<PermissionDescriptor>> rows = PermissionCenter::fetchDescriptors();
    QTRY_VERIFY(rows.isFinished());
    QCOMPARE(rows.result().first().status, Status::Granted);

    // Releasing the name must turn the probe back to false, so the probe is not reading a
    // remembered value.
    QVERIFY(connection.unregisterService(QStringLiteral("org.freedesktop.Notifications")));
    QVERIFY(!probe().notificationService);
}

void PermissionsTest::settingsPageOfTheDesktopOpens()
{
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString record = bin.filePath("opened");
    QFile program(bin.filePath("gnome-control-center"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    // The script writes each argument on its own line to a .part file and then renames it. The
    // record appears only when complete, so the QTRY_VERIFY below never reads half a file. mv is
    // called by its absolute path because PATH will hold only this directory.
    program.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + ".part' && /bin/mv '" + record.toUtf8()
                  + ".part' '" + record.toUtf8() + "'\n");
    program.close();
    QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // Only the temporary directory is searched, so the fake program is the only control center
    // that can be found.
    qputenv("PATH", QFile::encodeName(bin.path()));
    // A colon-separated desktop list; its GNOME entry is what leads to the gnome-control-center
    // page.
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    QCOMPARE(PermissionCenter::settingsCommand(Kind::Notifications),
             (std::optional<SettingsCommand>{SettingsCommand{"gnome-control-center", {"notifications"}}}));
    // Speech recognition has no settings page even on GNOME.
    QVERIFY(!PermissionCenter::settingsCommand(Kind::SpeechRecognition));

    PermissionDescriptor microphone{Section::Permissions, Kind::Microphone, {}, {}, Status::Granted, {"Manage…"}, true};
    // Runs the microphone page, which is "sound", without waiting for it, so the test polls for
    // the record file.
    PermissionCenter::performAction(microphone);
    QTRY_VERIFY(QFile::exists(record));
    QFile opened(record);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), QByteArray("sound\n"));

    // A desktop without a known page and no mixer installed: no page.
    qputenv("XDG_CURRENT_DESKTOP", "openbox");
    QVERIFY(!PermissionCenter::settingsCommand(Kind::Notifications));
    // PATH still holds only the temporary directory, so no mixer program can be found for the
    // microphone either.
    QVERIFY(!PermissionCenter::settingsCommand(Kind::Microphone));
    // Restores the search path saved before the test changed it.
    qputenv("PATH", path);
}

QTEST_MAIN(PermissionsTest)
#include "tst_permissions.moc"
