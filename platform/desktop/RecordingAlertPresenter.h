// SPDX-License-Identifier: MIT
#pragma once

#include "platform/desktop/AlertPresenter.h"

#include <QList>

namespace lumora {

// The presenter for tests: records each alert and answers with a chosen button at once.
class RecordingAlertPresenter final : public AlertPresenter {
public:
    int run(const Alert &alert) override
    {
        alerts.append(alert);
        return answer;
    }

    QList<Alert> alerts;
    int answer = 0;
};

} // namespace lumora
