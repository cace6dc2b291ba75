// SPDX-License-Identifier: MIT
#include "lumora/DebugWindowFrameResponse.h"

#include "lumora/JsonCoding.h"
#include "lumora/RawEnum.h"

#include <QJsonDocument>

#include <cmath>

namespace lumora {
namespace {

// The table has a single target. rawValue and parseDebugWindowTarget both read it, so any other
// spelling parses to nullopt.
constexpr std::array<RawName<DebugWindowTarget>, 1> targetNames{{
    {DebugWindowTarget::Preferences, "preferences"},
}};

// All four coordinates must be finite. One NaN or infinity in any of them makes the whole
// rectangle fail.
bool isFinite(const DebugWindowRect &rect)
{
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height);
}

} // namespace

QString rawValue(DebugWindowTarget target)
{
    return rawText(targetNames, target);
}

std::optional<DebugWindowTarget> parseDebugWindowTarget(const QString &raw)
{
    return parseRaw(targetNames, raw);
}

QJsonObject DebugWindowRect::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("x"), x)
        .set(QStringLiteral("y"), y)
        .set(QStringLiteral("width"), width)
        .set(QStringLiteral("height"), height)
        .object();
}

// The four coordinates are required and may be any JSON number, whole or not. When the caller
// passes reader.path, an error inside names for example "frame.width".
DebugWindowRect DebugWindowRect::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    return {reader.number(QStringLiteral("x")), reader.number(QStringLiteral("y")),
            reader.number(QStringLiteral("width")), reader.number(QStringLiteral("height"))};
}

QJsonObject DebugWindowFrameResponse::toJson() const
{
    // The writer is kept in a variable so that the optional field can be added afterwards.
    JsonWriter writer;
    writer.set(QStringLiteral("target"), rawValue(target))
        .set(QStringLiteral("windowNumber"), windowNumber)
        .set(QStringLiteral("frame"), frame.toJson())
        .set(QStringLiteral("contentFrame"), contentFrame.toJson());
    // When there is no visible frame the key is left out, not written as null.
    if (screenVisibleFrame)
        writer.set(QStringLiteral("screenVisibleFrame"), screenVisibleFrame->toJson());
    return writer.object();
}

DebugWindowFrameResponse DebugWindowFrameResponse::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    DebugWindowFrameResponse response;
    response.target = reader.enumeration<DebugWindowTarget>(QStringLiteral("target"), parseDebugWindowTarget);
    // The window number must be a whole JSON number. A value such as 12.5 is refused.
    response.windowNumber = reader.integer(QStringLiteral("windowNumber"));
    // Each nested rectangle is read with its own child path, so a bad value deep inside still
    // reports where it was.
    response.frame =
        DebugWindowRect::fromJson(reader.childObject(QStringLiteral("frame")), reader.path(QStringLiteral("frame")));
    response.contentFrame = DebugWindowRect::fromJson(reader.childObject(QStringLiteral("contentFrame")),
                                                      reader.path(QStringLiteral("contentFrame")));
    // has treats null like a missing key, so "screenVisibleFrame": null decodes to no frame. This
    // matches toJson, which omits the key.
    if (reader.has(QStringLiteral("screenVisibleFrame")))
        response.screenVisibleFrame =
            DebugWindowRect::fromJson(reader.childObject(QStringLiteral("screenVisibleFrame")),
                                      reader.path(QStringLiteral("screenVisibleFrame")));
    return response;
}

QByteArray DebugWindowFrameResponse::toJsonBytes() const
{
    // QJsonDocument would quietly write a non-finite number as null.
    if (!isFinite(frame) || !isFinite(contentFrame) || (screenVisibleFrame && !isFinite(*screenVisibleFrame)))
        throw EncodingError(
            QStringLiteral("A number in the window frame is not finite and cannot be written as JSON."));
    // This uses Qt's compact writer, not JsonCoding::encode, so the bytes are on one line with no
    // indentation or key sorting.
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

DebugWindowFrameResponse DebugWindowFrameResponse::fromJsonBytes(const QByteArray &bytes)
{
    // decodeObject throws on text that is not JSON or whose top level is not an object, before any
    // field is read.
    return fromJson(JsonCoding::decodeObject(bytes));
}

} // namespace lumora
