// SPDX-License-Identifier: MIT
#pragma once

#include "platform/desktop/AlertPresenter.h"

#include <QList>

#include <functional>

namespace lumora {

// The presenter for tests: records each alert and answers with a chosen button at once.
class RecordingAlertPresenter final : public AlertPresenter {
public:
    int run(const Alert &alert) override
    {
        alerts.append(alert);
        if (onRun)
            onRun(alert);
        return answer;
    }

    QList<Alert> alerts;
    int answer = 0;
    // Runs while the alert is up (a test can change the world the way a user would).
    std::function<void(const Alert &)> onRun;
};

} // namespace lumora
