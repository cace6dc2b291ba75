// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora {

class AlertPresenter;

// The one way the application shows a failure: an error-log entry (title the message, detail
// the description), then a modal warning alert with the same texts.
class ErrorAlertPresenter final {
public:
    explicit ErrorAlertPresenter(AlertPresenter &alerts) : m_alerts(alerts) {}

    void present(const QString &message, const QString &description, const QString &source) const;

private:
    AlertPresenter &m_alerts;
};

} // namespace lumora
