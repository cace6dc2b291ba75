// SPDX-License-Identifier: MIT
#include "agents/OpenCodeOutput.h"

#include <QRegularExpression>

namespace lumora {
namespace {

bool isLineBreak(QChar character)
{
    switch (character.unicode()) {
    case 0x0A:   // line feed
    case 0x0B:   // line tabulation
    case 0x0C:   // form feed
    case 0x0D:   // carriage return
    case 0x85:   // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default: return false;
    }
}

} // namespace

QString cleanOpencodeOutputLine(const QString &line)
{
    // Control sequence introducer, parameter bytes, intermediate bytes, one final byte.
    static const QRegularExpression controlSequence(QStringLiteral("\\x{1B}\\[[0-?]*[ -/]*[@-~]"));
    QString text = line;
    text.remove(controlSequence);
    text.remove(QChar(0x0D));
    text.remove(QStringLiteral("<think>"));
    text.remove(QStringLiteral("</think>"));
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isLineBreak(text.at(begin)))
        ++begin;
    while (end > begin && isLineBreak(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace lumora
