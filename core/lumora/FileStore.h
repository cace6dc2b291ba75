// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

// Text form of an identifier as used in file names and JSON: upper case, no braces.
QString uuidText(const QUuid &id);

// An identifier from its 36-character hyphenated text, hexadecimal digits of either case;
// no value for anything else (braces included). The all-zero identifier is a valid one.
std::optional<QUuid> parseUuid(const QString &text);

// Where the system keeps its files. Paths are recomputed on every call so that tests
// (and the tool and the application) follow XDG_DATA_HOME as it is now.
namespace FileStore {

QString baseDirectory();
// The data folder for a given data location: "Lumora" in it, or in the home folder when the
// location is empty (no data location known).
QString baseDirectoryIn(const QString &dataLocation);
QString requestsDirectory();
QString responsesDirectory();
QString completedRequestsDirectory();
QString malformedRequestsDirectory();
QString pendingTerminalSubmissionsDirectory();

// Creates the data folder and the five queue/recovery folders in that order;
// throws FileSystemError for the first one that cannot be created.
void ensureDirectoriesExist();

QString requestURL(const QUuid &id);
QString responseURL(const QUuid &id);
QString completedRequestMarkerURL(const QUuid &id);
// "<name without extension>-invalid-<new UUID>.json" in MalformedRequests; a new name on every call.
QString malformedRequestURL(const QString &requestFile);
QString pendingTerminalSubmissionURL(const QUuid &id);

// Creates one folder with its missing parents, readable by the user only (0700); an existing
// folder of the user's that others could read is made private. Throws FileSystemError.
void createDirectory(const QString &path);
// Makes an existing folder of the user's private (0700); does nothing otherwise.
void makePrivate(const QString &folder);

} // namespace FileStore
} // namespace lumora
