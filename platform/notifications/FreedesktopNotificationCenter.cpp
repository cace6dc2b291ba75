// SPDX-License-Identifier: MIT
#include "platform/notifications/FreedesktopNotificationCenter.h"

#include "lumora/AppConstants.h"
#include "lumora/Async.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QStandardPaths>

namespace {

// The "image-data" hint: (iiibiiay) width, height, row stride, alpha, bits per sample,
// channels, bytes.
struct NotificationImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument &operator<<(QDBusArgument &argument, const NotificationImage &image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
             << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, NotificationImage &image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample
        >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(NotificationImage)

namespace lumora {

namespace {

// Markup servers read "&", "<" and ">" as markup; the text shows as it is once they are escaped.
QString escapedForMarkup(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

NotificationImage notificationImage(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    NotificationImage converted;
    converted.width = image.width();
    converted.height = image.height();
    converted.rowStride = int(image.bytesPerLine());
    converted.data = QByteArray(reinterpret_cast<const char *>(image.constBits()), qsizetype(image.sizeInBytes()));
    return converted;
}

} // namespace

void UserNotificationCenter::deliver(const UserNotificationResponse &response)
{
    if (onResponse)
        onResponse(response);
    Q_EMIT responseReceived(response);
}

UserNotificationCenter &UserNotificationCenter::current()
{
    static FreedesktopNotificationCenter *center = [] {
        auto *created = new FreedesktopNotificationCenter(QDBusConnection::sessionBus(), AppConstants::appName,
                                                          AppConstants::appBundleIdentifier);
        // The application's own icon (its window icon), for desktops whose icon theme lacks it.
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && !QGuiApplication::windowIcon().isNull())
            created->setIconImage(QGuiApplication::windowIcon().pixmap(QSize(64, 64)).toImage());
        return created;
    }();
    return *center;
}

FreedesktopNotificationCenter::FreedesktopNotificationCenter(const QDBusConnection &bus, const QString &applicationName,
                                                             const QString &desktopEntry, QObject *parent)
    : UserNotificationCenter(parent), m_bus(bus), m_applicationName(applicationName), m_desktopEntry(desktopEntry)
{
    qDBusRegisterMetaType<NotificationImage>();
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                  SLOT(handleActionInvoked(uint, QString)));
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                  SLOT(handleNotificationClosed(uint, uint)));
}

QFuture<bool> FreedesktopNotificationCenter::requestAuthorization()
{
    // There is no permission to ask for; notifications can be shown when a server answers.
    async::Promise<bool> promise;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [promise, watcher]() mutable {
        promise.resolve(!watcher->isError());
        watcher->deleteLater();
    });
    return promise.future();
}

void FreedesktopNotificationCenter::setCategories(const QList<UserNotificationCategory> &categories)
{
    m_categories = categories;
}

QStringList FreedesktopNotificationCenter::actionsFor(const QString &categoryIdentifier) const
{
    // The flat [key, label, …] form; "default" reports a click on the notification's body.
    QStringList actions{defaultActionIdentifier, QStringLiteral("Open")};
    for (const UserNotificationCategory &category : m_categories) {
        if (category.identifier != categoryIdentifier)
            continue;
        for (const UserNotificationAction &action : category.actions)
            actions << action.identifier << action.title;
    }
    return actions;
}

void FreedesktopNotificationCenter::setIconImage(const QImage &image)
{
    m_iconImage = image;
}

bool FreedesktopNotificationCenter::iconThemeHasIcon(const QString &name)
{
    if (name.isEmpty())
        return false;
    const QStringList files{name + QStringLiteral(".png"), name + QStringLiteral(".svg"),
                            name + QStringLiteral(".xpm")};
    QStringList themes{QDir::homePath() + QStringLiteral("/.icons/hicolor")};
    QStringList pixmaps;
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        themes.append(data + QStringLiteral("/icons/hicolor"));
        pixmaps.append(data + QStringLiteral("/pixmaps"));
    }
    for (const QString &theme : std::as_const(themes)) {
        QDirIterator found(theme, files, QDir::Files, QDirIterator::Subdirectories);
        if (found.hasNext())
            return true;
    }
    for (const QString &folder : std::as_const(pixmaps)) {
        for (const QString &file : files) {
            if (QFileInfo::exists(folder + QLatin1Char('/') + file))
                return true;
        }
    }
    return false;
}

void FreedesktopNotificationCenter::add(const QString &identifier, const UserNotificationContent &content)
{
    // Whether the body is markup is the server's choice, and the server may have been
    // replaced since the last notification: asked each time (a notification is rare).
    const QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, identifier, content, removals = m_removals] {
        const QDBusPendingReply<QStringList> reply = *watcher;
        watcher->deleteLater();
        if (removals != m_removals)
            return; // all were taken off the screen meanwhile, this one with them
        notify(identifier, content, reply.isError() ? QStringList() : reply.value());
    });
}

void FreedesktopNotificationCenter::notify(const QString &identifier, const UserNotificationContent &content,
                                           const QStringList &capabilities)
{
    // There is no subtitle line here; joined with the body it would repeat what the body
    // says (a quick task's body starts with its prompt, which the subtitle also shows).
    QString body = content.body.isEmpty() ? content.subtitle : content.body;
    if (capabilities.contains(QStringLiteral("body-markup")))
        body = escapedForMarkup(body);
    QVariantMap hints;
    if (!m_desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    // Looked up once: the icon is installed with the application or not at all.
    if (!m_iconThemed)
        m_iconThemed = iconThemeHasIcon(m_desktopEntry);
    if (!*m_iconThemed && !m_iconImage.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(notificationImage(m_iconImage)));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    if (content.playsDefaultSound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // The user info travels with the notification as vendor hints, as it would with the
    // notification itself elsewhere; answers are still mapped back through our own table.
    for (auto it = content.userInfo.cbegin(); it != content.userInfo.cend(); ++it)
        hints.insert(QStringLiteral("x-lumora-") + it.key(), it.value().toString());

    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Notify"));
    call << m_applicationName << uint(m_idByIdentifier.value(identifier, 0)) << m_desktopEntry << content.title << body
         << actionsFor(content.categoryIdentifier) << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const Posted posted{identifier, content.userInfo};
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, posted, removals = m_removals] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError())
            return;
        if (removals != m_removals) {
            close(reply.value());
            return;
        }
        m_posted.insert(reply.value(), posted);
        m_idByIdentifier.insert(posted.identifier, reply.value());
    });
}

void FreedesktopNotificationCenter::close(uint notificationId)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("CloseNotification"));
    call << notificationId;
    m_bus.send(call);
}

void FreedesktopNotificationCenter::removeAllDeliveredNotifications()
{
    ++m_removals;
    for (auto it = m_posted.cbegin(); it != m_posted.cend(); ++it)
        close(it.key());
    m_posted.clear();
    m_idByIdentifier.clear();
}

void FreedesktopNotificationCenter::handleActionInvoked(uint notificationId, const QString &actionKey)
{
    // The signal is broadcast to every client; only our own notifications count.
    const auto it = m_posted.constFind(notificationId);
    if (it == m_posted.constEnd())
        return;
    deliver({it->identifier, actionKey, it->userInfo});
}

void FreedesktopNotificationCenter::handleNotificationClosed(uint notificationId, uint)
{
    const auto it = m_posted.find(notificationId);
    if (it == m_posted.end())
        return;
    if (m_idByIdentifier.value(it->identifier) == notificationId)
        m_idByIdentifier.remove(it->identifier);
    m_posted.erase(it);
}

} // namespace lumora
