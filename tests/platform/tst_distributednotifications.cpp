// SPDX-License-Identifier: MIT
// Runs on a session bus of its own (dbus-run-session), so it may own "zq.lumora".
#include "platform/bus/ApplicationPresence.h"
#include "platform/bus/DistributedNotificationCenter.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;

// Registers DistributedNotification for use as a QTest column and for reading it back from
// QSignalSpy's QVariant arguments.
Q_DECLARE_METATYPE(lumora::DistributedNotification)

// Sees the raw signal as it travels on the bus.
class RawListener final : public QObject {
    Q_OBJECT
public:
    // Every Posted message delivered to take, in arrival order.
    QList<QDBusMessage> messages;
public Q_SLOTS:
    void take(const QDBusMessage &message) { messages.append(message); }
};

class TestDistributedNotifications final : public QObject {
    Q_OBJECT

private:
    // A second connection to the same bus stands for another process.
    QDBusConnection otherConnection(const QString &name)
    {
        // connectToBus with a new name opens a separate connection with its own unique bus name,
        // so its signals arrive as if from another sender; each test passes a different name
        // because an existing name returns the same connection.
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    }

    static DistributedNotification takeOne(QSignalSpy &spy)
    {
        // Takes the first argument of the first recorded emission and removes that emission from
        // the spy, so later count checks see only what follows.
        return spy.takeFirst().at(0).value<DistributedNotification>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy can only record a signal whose argument types are registered metatypes.
        qRegisterMetaType<DistributedNotification>();
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the test needs a session bus");
    }

    void postReachesObserversInAnotherConnection_data()
    {
        QTest::addColumn<DistributedNotification>("notification");
        QTest::newRow("name only") << DistributedNotification{QStringLiteral("zq.lumora.request-created"), {}, {}};
        QTest::newRow("object") << DistributedNotification{
            QStringLiteral("zq.lumora.request-created"), QStringLiteral("6F1C2A3B-0000-4000-8000-00000000000A"), {}};
        QTest::newRow("user info, non-ASCII, empty values")
            << DistributedNotification{QStringLiteral("zq.lumora.debug-window-request"),
                                       {},
                                       {{QStringLiteral("target"), QStringLiteral("preferences")},
                                        {QStringLiteral("responsePath"), QStringLiteral("/tmp/ünïcode path/ä.json")},
                                        {QStringLiteral("empty"), QString()}}};
    }

    void postReachesObserversInAnotherConnection()
    {
        QFETCH(DistributedNotification, notification);
        DistributedNotificationCenter observer;
        QVERIFY(observer.startObserving());
        QSignalSpy spy(&observer, &DistributedNotificationCenter::received);

        DistributedNotificationCenter poster(otherConnection(QStringLiteral("poster")));
        QVERIFY(poster.post(notification));

        QVERIFY(spy.wait(5000));
        QCOMPARE(takeOne(spy), notification);
        // Counting straight after the wait could miss a second delivery still on its way, so the
        // test waits 100 ms more and then expects none.
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0); // once per post
    }

    void travelsAsTheDocumentedSignal()
    {
        RawListener listener;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // An empty service matches any sender, so the listener sees Posted signals on /zq/lumora
        // from every connection.
        QVERIFY(bus.connect(QString(), QStringLiteral("/zq/lumora"), QStringLiteral("zq.lumora.Notifications"),
                            QStringLiteral("Posted"), &listener, SLOT(take(QDBusMessage))));

        DistributedNotificationCenter poster(otherConnection(QStringLiteral("wire")));
        QVERIFY(poster.post(QStringLiteral("zq.lumora.request-created"), QStringLiteral("X"),
                            {{QStringLiteral("k"), QStringLiteral("v")}}));
        QTRY_COMPARE_WITH_TIMEOUT(listener.messages.size(), 1, 5000);
        const QDBusMessage message = listener.messages.first();
        QCOMPARE(message.type(), QDBusMessage::SignalMessage);
        // Pins the wire form: name and object as strings, then user info as a string-to-string
        // map.
        QCOMPARE(message.signature(), QStringLiteral("ssa{ss}"));
        QCOMPARE(message.arguments().at(0).toString(), QStringLiteral("zq.lumora.request-created"));
        QCOMPARE(message.arguments().at(1).toString(), QStringLiteral("X"));
    }

    void ignoresSignalsOfAnotherShape()
    {
        DistributedNotificationCenter observer;
        QVERIFY(observer.startObserving());
        QSignalSpy spy(&observer, &DistributedNotificationCenter::received);

        QDBusConnection other = otherConnection(QStringLiteral("foreign"));
        // Uses the same path, interface and member as a real post but carries only a name, so its
        // signature is s and not ssa{ss}.
        QDBusMessage foreign = QDBusMessage::createSignal(
            QStringLiteral("/zq/lumora"), QStringLiteral("zq.lumora.Notifications"), QStringLiteral("Posted"));
        foreign << QStringLiteral("only a name");
        QVERIFY(other.send(foreign));
        // Same sender, so the bus delivers in order: once the good one is here, the bad one
        // has been seen and dropped.
        DistributedNotificationCenter poster(other);
        QVERIFY(poster.post(QStringLiteral("after")));
        QVERIFY(spy.wait(5000));
        // Exactly one emission arrives: the well-formed post, never the foreign signal.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(takeOne(spy).name, QStringLiteral("after"));
    }

    void stopObservingEndsDelivery()
    {
        DistributedNotificationCenter stopped;
        DistributedNotificationCenter still;
        QVERIFY(stopped.startObserving());
        QVERIFY(still.startObserving());
        // Starting again while already observing still reports success.
        QVERIFY(stopped.startObserving()); // a second start changes nothing
        stopped.stopObserving();
        QVERIFY(!stopped.isObserving());
        QSignalSpy stoppedSpy(&stopped, &DistributedNotificationCenter::received);
        QSignalSpy stillSpy(&still, &DistributedNotificationCenter::received);

        DistributedNotificationCenter poster(otherConnection(QStringLiteral("stop")));
        QVERIFY(poster.post(QStringLiteral("zq.lumora.request-created")));
        // Waiting for still proves the post has arrived, so the empty spy on stopped is not just a
        // slow delivery.
        QVERIFY(stillSpy.wait(5000));
        QCOMPARE(stoppedSpy.count(), 0);
    }

    void withoutABusNothingIsSentOrObserved()
    {
        // No bus listens at that path, so the connection fails and every operation on it must
        // report failure.
        QDBusConnection none =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/lumora-bus"), QStringLiteral("none"));
        QVERIFY(!none.isConnected());
        DistributedNotificationCenter center(none);
        QVERIFY(!center.isConnected());
        QVERIFY(!center.post(QStringLiteral("zq.lumora.request-created")));
        QVERIFY(!center.startObserving());
        // Without a bus the answer is unknown rather than notRunning, since nobody could be asked.
        QCOMPARE(ApplicationPresence::query(none), ApplicationPresence::State::unknown);
    }

    void presenceFollowsTheOwnerOfTheName()
    {
        // With no arguments, query asks the session bus about zq.lumora, which nothing owns yet on
        // this private bus.
        QCOMPARE(ApplicationPresence::query(), ApplicationPresence::State::notRunning);

        QDBusConnection application = otherConnection(QStringLiteral("application"));
        // Owning the name from another connection is what makes the application count as running.
        QVERIFY(application.registerService(QStringLiteral("zq.lumora")));
        QCOMPARE(ApplicationPresence::query(), ApplicationPresence::State::running);
        // Another name is not the application.
        QCOMPARE(ApplicationPresence::query(QDBusConnection::sessionBus(), QStringLiteral("zq.lumora.other")),
                 ApplicationPresence::State::notRunning);

        // Once the name is released, presence goes back to notRunning.
        QVERIFY(application.unregisterService(QStringLiteral("zq.lumora")));
        QCOMPARE(ApplicationPresence::query(), ApplicationPresence::State::notRunning);
    }
};

QTEST_GUILESS_MAIN(TestDistributedNotifications)
#include "tst_distributednotifications.moc"
