// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// "lumora.relay": which request went where and how it ended. Never a secret, a key, a
// signature, a header value or a body.
Q_DECLARE_LOGGING_CATEGORY(lcRelay)
