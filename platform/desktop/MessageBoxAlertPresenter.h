// SPDX-License-Identifier: MIT
#pragma once

#include "platform/desktop/AlertPresenter.h"

namespace lumora {

// The application's presenter: a modal QMessageBox with the warning icon.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    int run(const Alert &alert) override;
};

} // namespace lumora
