// SPDX-License-Identifier: MIT
#include "lumora/LumoraTextSelection.h"

#include "lumora/JsonCoding.h"

namespace lumora {

QJsonObject LumoraTextSelection::toJson() const
{
    // Writes only the two keys location and length, the same ones fromJson reads.
    return JsonWriter().set(QStringLiteral("location"), location).set(QStringLiteral("length"), length).object();
}

LumoraTextSelection LumoraTextSelection::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    LumoraTextSelection selection;
    // Both values are read with no bounds given, so a negative location or length is not rejected
    // in this function.
    selection.location = reader.integer(QStringLiteral("location"));
    selection.length = reader.integer(QStringLiteral("length"));
    return selection;
}

} // namespace lumora
