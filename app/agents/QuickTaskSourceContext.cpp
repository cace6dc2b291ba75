// SPDX-License-Identifier: MIT
#include "agents/QuickTaskSourceContext.h"

#include "lumora/JsonCoding.h"

#include <limits>

namespace lumora {

QJsonObject QuickTaskSourceContext::toJson() const
{
    JsonWriter writer;
    writer.set(QStringLiteral("bundleIdentifier"), bundleIdentifier);
    // An empty process identifier leaves the key out rather than writing null, so fromJson reads
    // the object back with the field still empty.
    if (processIdentifier)
        writer.set(QStringLiteral("processIdentifier"), int(*processIdentifier));
    return writer.object();
}

QuickTaskSourceContext QuickTaskSourceContext::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    QuickTaskSourceContext context;
    context.bundleIdentifier = reader.optionalString(QStringLiteral("bundleIdentifier"));
    // The reader gets qint32's bounds, which are the range that the cast below narrows to. An
    // absent key leaves processIdentifier empty.
    if (const auto pid = reader.optionalInteger(QStringLiteral("processIdentifier"), std::numeric_limits<qint32>::min(),
                                                std::numeric_limits<qint32>::max()))
        context.processIdentifier = qint32(*pid);
    return context;
}

} // namespace lumora
