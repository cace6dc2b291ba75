// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace lumora {

// Where the integration lives: the login shell's start-up file that holds the marked block,
// and the wrapper script that the block names as the editor.
struct EditorIntegrationInstallLocation {
    QString shellName;
    QString configPath;
    QString helperScriptPath;
    bool operator==(const EditorIntegrationInstallLocation &) const = default;
};

enum class EditorIntegrationInstallReason {
    NotConfigured, // neither VISUAL nor EDITOR is assigned in the start-up file
    HelperMissing, // the assignment names lumora-edit, but the wrapper is not executable
};

struct EditorIntegrationStatus {
    enum class Kind { Installed, NeedsInstall, ConfiguredElsewhere };
    Kind kind = Kind::NeedsInstall;
    EditorIntegrationInstallLocation location;
    EditorIntegrationInstallReason reason = EditorIntegrationInstallReason::NotConfigured; // NeedsInstall
    QString variable;                                                                      // ConfiguredElsewhere
    QString command;                                                                       // ConfiguredElsewhere
    bool operator==(const EditorIntegrationStatus &) const = default;
};

class EditorIntegrationError final : public Error {
public:
    enum class Kind {
        FailedToCreateHelperDirectory,
        FailedToWriteHelperScript,
        FailedToWriteShellConfig,
        UnavailableHomeDirectory
    };
    EditorIntegrationError(Kind kind, const QString &underlying = {});
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Makes lumora-edit the editor of new terminal sessions: a wrapper script in
// ~/.local/bin/lumora-edit and a marked block in the login shell's start-up file (for fish a
// file of its own in conf.d, since fish reads no POSIX start-up file). Keeps no state: every
// call reads both files again. Main thread.
namespace EditorIntegrationManager {

inline const QString helperScriptName = QStringLiteral("lumora-edit");
inline const QString managedBlockStart = QStringLiteral("# >>> Lumora editor integration >>>");
inline const QString managedBlockEnd = QStringLiteral("# <<< Lumora editor integration <<<");

// What the integration depends on outside its two files. current() reads the process: $HOME,
// the account's login shell, $SHELL and the running application's executable.
struct Environment {
    QString homeDirectory;
    QString configHome;    // $XDG_CONFIG_HOME, where fish looks; empty: ~/.config
    QString accountShell;  // the login shell of the password entry; empty when none
    QString shellVariable; // $SHELL
    QString applicationPath;
    QString displayName;
    static Environment current();
};

std::optional<EditorIntegrationStatus> status();
std::optional<EditorIntegrationStatus> status(const Environment &environment);

// Writes the wrapper, then the block; the first failure throws EditorIntegrationError and what
// was written before it stays. Returns the location written to.
EditorIntegrationInstallLocation install();
EditorIntegrationInstallLocation install(const Environment &environment);

// Shows the start-up file in the file manager, else opens the folder that would hold it.
void revealConfigLocation(const EditorIntegrationInstallLocation &location);

// The pieces, for the installer's own tests.
enum class ShellSyntax { Posix, Fish };

struct EditorAssignment {
    QString command;
    bool endsInCarriageReturn = false; // the shell would take the CR into the value
    bool operator==(const EditorAssignment &) const = default;
};

std::optional<EditorIntegrationInstallLocation> installLocation(const Environment &environment);
QString preferredShellName(const Environment &environment);
ShellSyntax syntaxOf(const EditorIntegrationInstallLocation &location);
QMap<QString, EditorAssignment> editorAssignments(const QString &text, ShellSyntax syntax = ShellSyntax::Posix);
bool usesLumora(const QString &command);
QString helperScriptContents(const QString &applicationPath, const QString &displayName);
// The application path a wrapper script of this installer recorded; nothing for another text.
std::optional<QString> recordedApplicationPath(const QString &script);
// The lumora-edit that running the wrapper at `helperScriptPath` would start, found as the
// wrapper itself finds it; nothing when it would fail, or when it is a wrapper of an older or
// edited text (repairing it writes the current one). A program there that is not a wrapper
// (the tool itself, installed with the prefix ~/.local) is what runs.
std::optional<QString> toolStartedByWrapper(const QString &helperScriptPath, const Environment &environment);
// The marked block alone, lines joined by line feeds, without a final one.
QByteArray managedBlock(ShellSyntax syntax);
// The start-up file with its old block taken out and the block at its end; every byte outside
// the block stays as it was.
QByteArray mergedShellConfig(const QByteArray &existing, ShellSyntax syntax = ShellSyntax::Posix);

} // namespace EditorIntegrationManager

} // namespace lumora
