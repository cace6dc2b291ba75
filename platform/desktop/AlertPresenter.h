// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

namespace lumora {

// A modal warning alert: message, informative text and buttons (none given: one default
// button). The application shows them through one presenter so that tests can replace it.
struct Alert {
    QString message;
    QString informativeText;
    QStringList buttons;
    // Bring the application to the front first (a quit confirmation); error alerts do not.
    bool activateApplication = false;
    // A warning (failures, questions) or a piece of information (something went as asked).
    enum class Style { Warning, Informational };
    Style style = Style::Warning;

    bool operator==(const Alert &) const = default;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Runs the alert modally; returns the index of the button that ended it.
    virtual int run(const Alert &alert) = 0;

protected:
    AlertPresenter() = default;
    AlertPresenter(const AlertPresenter &) = delete;
    AlertPresenter &operator=(const AlertPresenter &) = delete;
};

} // namespace lumora
