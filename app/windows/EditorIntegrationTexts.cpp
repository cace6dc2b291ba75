// SPDX-License-Identifier: MIT
// The texts of the editor integration: the marked block in the start-up file, how it is merged
// into what the user has, the editor assignments read back from it, and the wrapper script.
#include "windows/EditorIntegrationManager.h"

#include <QRegularExpression>
#include <QStringList>

namespace lumora::EditorIntegrationManager {

namespace {

// Single quotes keep every character as it is; a single quote inside ends the quoting, is
// written escaped and starts it again.
QString singleQuoted(const QString &value)
{
    return QLatin1Char('\'') + QString(value).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// Inside double quotes the shell still expands $, ` and \, and " ends the text.
QString escapedForDoubleQuotes(const QString &value)
{
    QString escaped;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

// The text without the characters that `strip` accepts at either end.
template <typename Predicate>
QString trimmedOf(const QString &text, Predicate strip)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && strip(text.at(start)))
        ++start;
    while (end > start && strip(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

std::optional<std::pair<QString, QString>> parseEditorAssignment(const QString &line, ShellSyntax syntax)
{
    // fish assigns with `set`, its flags before the name and the value after a blank.
    static const QRegularExpression posix(QStringLiteral("^(?:export\\s+)?(VISUAL|EDITOR)\\s*=\\s*(.+)$"));
    static const QRegularExpression fish(QStringLiteral("^set\\s+(?:-[-\\w]+\\s+)*(VISUAL|EDITOR)\\s+(.+)$"));
    const QRegularExpressionMatch match = (syntax == ShellSyntax::Fish ? fish : posix).match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
    return std::pair{match.captured(1).toUpper(), trimmedOf(match.captured(2).trimmed(), isQuote)};
}

// A marker counts only as a whole line of its own (a CR before the line feed allowed, as an
// earlier installation into a CR LF file wrote it), so that text merely quoting a marker is
// never cut, and the README's sed line removes exactly what this finds.
bool isMarkerLine(const QByteArray &text, qsizetype start, qsizetype end, const QByteArray &marker)
{
    if (end > start && text.at(end - 1) == '\r')
        --end;
    return end - start == marker.size() && text.mid(start, end - start) == marker;
}

// Where the block written last lies, from the start of its first line through the line break
// after its last one: the last start-marker line with an end-marker line after it.
std::optional<std::pair<qsizetype, qsizetype>> findManagedBlock(const QByteArray &text)
{
    const QByteArray startMarker = managedBlockStart.toUtf8();
    const QByteArray endMarker = managedBlockEnd.toUtf8();
    qsizetype blockStart = -1;
    std::optional<std::pair<qsizetype, qsizetype>> found;
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype lineFeed = text.indexOf('\n', start);
        const qsizetype end = lineFeed < 0 ? text.size() : lineFeed;
        const qsizetype next = lineFeed < 0 ? text.size() : lineFeed + 1;
        if (isMarkerLine(text, start, end, startMarker))
            blockStart = start;
        else if (blockStart >= 0 && isMarkerLine(text, start, end, endMarker)) {
            found = std::pair{blockStart, next};
            blockStart = -1;
        }
        start = next;
    }
    return found;
}

} // namespace

QMap<QString, EditorAssignment> editorAssignments(const QString &text, ShellSyntax syntax)
{
    // Every line break ends a line, a lone CR too; a CR just before a line feed is noted, since
    // a shell takes it into the value.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    QMap<QString, EditorAssignment> assignments;
    for (QString line : text.split(lineBreaks)) {
        const bool carriageReturn = line.endsWith(QLatin1Char('\r'));
        if (carriageReturn)
            line.chop(1);
        const QStringList pieces = line.split(QLatin1Char('\r'));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QString piece =
                trimmedOf(pieces.at(i), [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
            if (piece.isEmpty() || piece.startsWith(QLatin1Char('#')))
                continue;
            if (const auto assignment = parseEditorAssignment(piece, syntax))
                assignments.insert(assignment->first, {assignment->second, carriageReturn && i == pieces.size() - 1});
        }
    }
    return assignments;
}

bool usesLumora(const QString &command)
{
    return command.toLower().contains(QStringLiteral("lumora-edit"));
}

QByteArray managedBlock(ShellSyntax syntax)
{
    const QString wrapper = QStringLiteral("\"$HOME/.local/bin/") + helperScriptName + QLatin1Char('"');
    if (syntax == ShellSyntax::Fish) {
        // fish has no key binding to add: Alt+E already edits the command line in $VISUAL.
        return QStringList{managedBlockStart, QStringLiteral("set -gx VISUAL ") + wrapper,
                           QStringLiteral("set -gx EDITOR \"$VISUAL\""), managedBlockEnd}
            .join(QLatin1Char('\n'))
            .toUtf8();
    }
    // Every POSIX shell that reads the file can parse it; only an interactive zsh runs the
    // key bindings (`[[ … -o interactive ]]` would be a syntax error in dash).
    const QStringList lines = {
        managedBlockStart,
        QStringLiteral("export VISUAL=") + wrapper,
        QStringLiteral("export EDITOR=\"$VISUAL\""),
        QStringLiteral("if [ -n \"${ZSH_VERSION:-}\" ]; then"),
        QStringLiteral("  case $- in"),
        QStringLiteral("    *i*)"),
        QStringLiteral("      autoload -Uz edit-command-line"),
        QStringLiteral("      zle -N edit-command-line"),
        QStringLiteral("      bindkey -M emacs '^X^E' edit-command-line"),
        QStringLiteral("      bindkey -M viins '^X^E' edit-command-line"),
        QStringLiteral("      bindkey -M vicmd '^X^E' edit-command-line"),
        QStringLiteral("      ;;"),
        QStringLiteral("  esac"),
        QStringLiteral("fi"),
        managedBlockEnd,
    };
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QByteArray mergedShellConfig(const QByteArray &existing, ShellSyntax syntax)
{
    // The old block goes with its lines; the new one goes at the end, where its assignment is
    // the last and wins. Nothing else changes: blank lines, the file's own line endings and a
    // byte-order mark stay. Installing twice therefore gives what installing once gives, and
    // deleting the block's lines gives back the file as it was.
    QByteArray text = existing;
    if (const auto block = findManagedBlock(text))
        text.remove(block->first, block->second - block->first);
    // A last line without its line break gets the file's own; the block's lines always end in
    // a bare line feed, since a shell reads a CR as part of the line.
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += existing.contains("\r\n") ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    return text + managedBlock(syntax) + '\n';
}

QString helperScriptContents(const QString &applicationPath, const QString &displayName)
{
    // Keep the search in step with toolStartedByWrapper(), which tells the status what it finds.
    const QString name = escapedForDoubleQuotes(displayName);
    const QStringList lines = {
        QStringLiteral("#!/usr/bin/env bash"),
        QStringLiteral("# Written by %1: hands the file to lumora-edit, starting %1 when needed.")
            .arg(displayName.simplified()),
        QString(),
        QStringLiteral("set -euo pipefail"),
        QString(),
        QStringLiteral("default_app_path=") + singleQuoted(applicationPath),
        QString(),
        QStringLiteral("app_path=\"${LUMORA_APP_PATH:-}\""),
        QStringLiteral("cli_path=\"${LUMORA_EDIT_PATH:-}\""),
        QStringLiteral("this_script=\"${BASH_SOURCE[0]}\""),
        QString(),
        QStringLiteral("if [[ -z \"${app_path}\" && -f \"${default_app_path}\" && -x \"${default_app_path}\" ]]; then"),
        QStringLiteral("  app_path=\"${default_app_path}\""),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("if [[ -z \"${app_path}\" ]]; then"),
        QStringLiteral("  for prefix in \"${HOME}/.local\" /usr/local /usr /opt/lumora; do"),
        QStringLiteral("    if [[ -f \"${prefix}/bin/lumora\" && -x \"${prefix}/bin/lumora\" ]]; then"),
        QStringLiteral("      app_path=\"${prefix}/bin/lumora\""),
        QStringLiteral("      break"),
        QStringLiteral("    fi"),
        QStringLiteral("  done"),
        QStringLiteral("fi"),
        QString(),
        // Installed, the tool stands beside the application; in a build tree the application is
        // in bin/ and the tool in cli/. Installed under ~/.local, the tool beside the
        // application may be this very path, which must not run itself.
        QStringLiteral("if [[ -z \"${cli_path}\" && -n \"${app_path}\" ]]; then"),
        QStringLiteral("  app_folder=\"$(dirname \"${app_path}\")\""),
        QStringLiteral(
            "  for candidate in \"${app_folder}/lumora-edit\" \"$(dirname \"${app_folder}\")/cli/lumora-edit\"; do"),
        QStringLiteral("    if [[ -f \"${candidate}\" && -x \"${candidate}\" && ! \"${candidate}\" -ef "
                       "\"${this_script}\" ]]; then"),
        QStringLiteral("      cli_path=\"${candidate}\""),
        QStringLiteral("      break"),
        QStringLiteral("    fi"),
        QStringLiteral("  done"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("if [[ -z \"${app_path}\" || ! -f \"${app_path}\" || ! -x \"${app_path}\" ]]; then"),
        QStringLiteral("  printf '%s\\n' \"") + helperScriptName + QStringLiteral(": ") + name
            + QStringLiteral(" not found.\" >&2"),
        QStringLiteral("  exit 1"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral(
            "if [[ -z \"${cli_path}\" || ! -x \"${cli_path}\" || \"${cli_path}\" -ef \"${this_script}\" ]]; then"),
        QStringLiteral("  printf '%s\\n' \"") + helperScriptName + QStringLiteral(": lumora-edit not found beside ")
            + name + QStringLiteral(" (${app_path}) or in its build tree.\" >&2"),
        QStringLiteral("  exit 1"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("export LUMORA_APP_PATH=\"${app_path}\""),
        QStringLiteral("exec \"${cli_path}\" \"$@\""),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

std::optional<QString> recordedApplicationPath(const QString &script)
{
    static const QRegularExpression header(
        QStringLiteral("\\A#!/usr/bin/env bash\\n# Written by [^\\n]*: hands the file to lumora-edit"));
    static const QRegularExpression recorded(QStringLiteral("^default_app_path='((?:[^']|'\\\\'')*)'$"),
                                             QRegularExpression::MultilineOption);
    if (!header.match(script).hasMatch())
        return std::nullopt;
    const QRegularExpressionMatch match = recorded.match(script);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).replace(QStringLiteral("'\\''"), QStringLiteral("'"));
}

} // namespace lumora::EditorIntegrationManager
