// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <functional>

namespace lumora {

// The receiver of the composer's buttons and pop-up: turns each signal into a callback that
// the controller installs, so the buttons never know the controller.
class ControlActionDispatcher final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    std::function<void()> onCancel;
    std::function<void()> onSubmit;
    std::function<void()> onPresetChange;
    std::function<void()> onVoicePrompt;

public Q_SLOTS:
    void handleCancel();
    void handleSubmit();
    void handlePresetChange();
    void handleVoicePrompt();
};

} // namespace lumora
