// SPDX-License-Identifier: MIT
#include "shell/ErrorAlertPresenter.h"

#include "common/ErrorLogManager.h"

#include "platform/desktop/AlertPresenter.h"

namespace lumora {

void ErrorAlertPresenter::present(const QString &message, const QString &description, const QString &source) const
{
    // The error log gets the entry before the alert runs, so the failure is logged whatever the
    // alert does; both use the same texts.
    ErrorLogManager::shared().record(message, description, source);
    m_alerts.run(Alert{message, description, {}, false});
}

} // namespace lumora
