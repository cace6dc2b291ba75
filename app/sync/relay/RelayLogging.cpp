// SPDX-License-Identifier: MIT
#include "sync/relay/RelayLogging.h"

// Debug and info messages stay off unless a logging rule enables lumora.relay.
Q_LOGGING_CATEGORY(lcRelay, "lumora.relay", QtWarningMsg)
