// SPDX-License-Identifier: MIT
// The Secret Service store against the keyring of the test session (scripts/session starts
// gnome-keyring unlocked), and against a session bus that cannot be reached.
#include "platform/secrets/LibsecretSecretStore.h"

#include <QProcess>
#include <QTest>
#include <QUuid>

using namespace lumora;

class SecretStoreTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secretsRoundTripThroughTheKeyring();
    void anUnreachableServiceIsAnErrorNotAnEmptyStore();
};

void SecretStoreTest::secretsRoundTripThroughTheKeyring()
{
    if (qEnvironmentVariableIsSet("LUMORA_SECRET_STORE_UNREACHABLE"))
        QSKIP("run by the other case");
    LibsecretSecretStore store;
    const QString room = QStringLiteral("test-room-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QCOMPARE(store.lookup(room), std::nullopt);
    store.store(room, QStringLiteral("Lumora test"), QStringLiteral("first secret"));
    store.store(room, QStringLiteral("Lumora test"), QStringLiteral("second secret é"));
    QCOMPARE(store.lookup(room), std::optional(QStringLiteral("second secret é")));
    QCOMPARE(store.accounts().count(room), 1); // replaced, not added
    // Another tool sees the same item under the room's attribute.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("room"), room});
    QVERIFY(tool.waitForFinished(-1));
    QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()), QStringLiteral("second secret é"));
    store.remove(room);
    store.remove(room); // nothing left: no error
    QCOMPARE(store.lookup(room), std::nullopt);
    QVERIFY(!store.accounts().contains(room));
}

void SecretStoreTest::anUnreachableServiceIsAnErrorNotAnEmptyStore()
{
    if (!qEnvironmentVariableIsSet("LUMORA_SECRET_STORE_UNREACHABLE")) {
        // libsecret keeps its bus connection for the process: run this case in a child
        // whose session bus address leads nowhere.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LUMORA_SECRET_STORE_UNREACHABLE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("anUnreachableServiceIsAnErrorNotAnEmptyStore")});
        QVERIFY(child.waitForFinished(-1));
        QCOMPARE(child.exitCode(), 0);
        return;
    }
    LibsecretSecretStore store;
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, store.lookup(QStringLiteral("room")));
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, store.accounts());
    QVERIFY_THROWS_EXCEPTION(SecretStoreError,
                             store.store(QStringLiteral("room"), QStringLiteral("x"), QStringLiteral("y")));
    try {
        store.lookup(QStringLiteral("room"));
    } catch (const SecretStoreError &error) {
        QVERIFY2(error.message().startsWith(QLatin1String("The keyring could not read a relay room secret: ")),
                 qPrintable(error.message()));
    }
}

QTEST_GUILESS_MAIN(SecretStoreTest)
#include "tst_secretstore.moc"
