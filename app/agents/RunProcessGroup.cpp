// SPDX-License-Identifier: MIT
#include "agents/RunProcessGroup.h"

#include "agents/ChildSpawn.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/JsonCoding.h"

#include <QFileInfo>
#include <QList>

#include <csignal>
#include <limits>

namespace lumora {
namespace {

// A process as /proc/<pid>/stat describes it: its group and its start time.
struct ProcessStat {
    qint32 processGroup = 0;
    qint64 startTime = 0;
};

std::optional<ProcessStat> processStat(qint32 pid)
{
    QByteArray text;
    try {
        text = readWholeFile(QStringLiteral("/proc/%1/stat").arg(pid));
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
    // The command name (field 2) may hold spaces and parentheses: the fields are counted from
    // after its closing parenthesis, which is the last one.
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    // From field 3 on: state (3), parent (4), group (5), ..., start time (22).
    constexpr qsizetype groupField = 5 - 3;
    constexpr qsizetype startTimeField = 22 - 3;
    // A leader that has exited but is not yet reaped (a zombie) still holds its identifier,
    // and its group may still have members: it counts.
    if (fields.size() <= startTimeField)
        return std::nullopt;
    bool groupRead = false;
    bool startRead = false;
    ProcessStat stat{fields.at(groupField).toInt(&groupRead), fields.at(startTimeField).toLongLong(&startRead)};
    if (!groupRead || !startRead)
        return std::nullopt;
    return stat;
}

QString currentBootIdentifier()
{
    try {
        return QString::fromLatin1(readWholeFile(QStringLiteral("/proc/sys/kernel/random/boot_id"))).trimmed();
    } catch (const FileSystemError &) {
        return {};
    }
}

} // namespace

std::optional<RunProcessGroup> RunProcessGroup::of(qint32 leader)
{
    const std::optional<ProcessStat> stat = processStat(leader);
    const QString boot = currentBootIdentifier();
    if (leader < 1 || !stat || stat->processGroup != leader || boot.isEmpty())
        return std::nullopt;
    return RunProcessGroup{leader, stat->startTime, boot};
}

RunProcessGroup::Leader RunProcessGroup::observe(qint32 identifier)
{
    Leader leader{currentBootIdentifier(), std::nullopt, 0, {}};
    if (identifier < 1)
        return leader;
    if (const std::optional<ProcessStat> stat = processStat(identifier)) {
        leader.processGroup = stat->processGroup;
        leader.startTime = stat->startTime;
    }
    leader.executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(identifier)).symLinkTarget();
    return leader;
}

bool RunProcessGroup::isStillOurs(const Leader &leader, const QString &supervisor) const
{
    return identifier > 1 && !bootIdentifier.isEmpty() && bootIdentifier == leader.bootIdentifier
        && leader.processGroup == identifier && leader.startTime == leaderStartTime && !supervisor.isEmpty()
        && leader.executable == supervisor;
}

bool RunProcessGroup::endIfStillAlive() const
{
    const std::optional<QString> supervisor = installedSupervisor();
    if (!supervisor || !isStillOurs(observe(identifier), *supervisor))
        return false;
    return ::kill(-identifier, SIGKILL) == 0;
}

QJsonObject RunProcessGroup::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("identifier"), int(identifier))
        .set(QStringLiteral("leaderStartTime"), leaderStartTime)
        .set(QStringLiteral("bootIdentifier"), bootIdentifier)
        .object();
}

RunProcessGroup RunProcessGroup::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    return {qint32(reader.integer(QStringLiteral("identifier"), 1, std::numeric_limits<qint32>::max())),
            reader.integer(QStringLiteral("leaderStartTime"), 0), reader.string(QStringLiteral("bootIdentifier"))};
}

} // namespace lumora
