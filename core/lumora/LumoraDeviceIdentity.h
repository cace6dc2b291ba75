// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora {

class UserDefaults;

namespace LumoraDeviceIdentity {

inline const QString defaultsKey = QStringLiteral("LumoraSyncDeviceID");

// This computer's identifier for the phone sync: the text stored under
// "LumoraSyncDeviceID", returned exactly as stored, when it can travel in an HTTP header
// unchanged; otherwise a new upper-case UUID text, stored there first.
QString stableDeviceID(UserDefaults &defaults);

struct ResolvedDeviceID {
    QString id;
    // A stored identifier was replaced because it could not travel in a header unchanged
    // (blank, blanks at its ends, control characters): every request signed with it would
    // fail. The caller says so in the error log.
    bool replacedUnusable = false;
};
ResolvedDeviceID resolveStableDeviceID(UserDefaults &defaults);

// Non-empty, no white space at either end, no control characters: an HTTP header carries
// it byte for byte, so the relay checks a signature over the same text.
bool travelsInHeader(const QString &deviceID);

} // namespace LumoraDeviceIdentity
} // namespace lumora
