// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace lumora {

// The small window that offers to install or repair the editor integration: the application's
// icon, a headline, a message, a button that shows the shell start-up file, and Install,
// Cancel, and Cancel "and don't ask again". It reports the choice and does nothing else. One
// per offer.
// It is an ordinary window, not a modal one: while it waits, the tray menu opens and a
// composer takes keys.
class EditorIntegrationPromptWindowController final : public QDialog {
    Q_OBJECT
public:
    enum class Response { Install, Cancel, CancelAndSuppress };
    Q_ENUM(Response)

    EditorIntegrationPromptWindowController(const QString &headline, const QString &message,
                                            const QString &configButtonTitle, std::function<void()> onReveal,
                                            QWidget *parent = nullptr);

    // Shows the prompt and brings it to the front; `answered` comes once, when it ends
    // (Cancel when it was closed).
    void present();
    Response response() const { return m_response; }

    QPushButton *installButton() const { return m_installButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *suppressButton() const { return m_suppressButton; }
    QLabel *suppressLabel() const { return m_suppressLabel; }
    QPushButton *revealButton() const { return m_revealButton; }

    // The icon shown: the installed application icon, else the application's window icon,
    // else the one built into the program.
    static QIcon promptIcon();

Q_SIGNALS:
    void answered(lumora::EditorIntegrationPromptWindowController::Response response);

protected:
    void done(int result) override;

private:
    void finishWith(Response response);

    Response m_response = Response::Cancel;
    bool m_answered = false;
    std::function<void()> m_revealAction;
    QPushButton *m_revealButton;
    QPushButton *m_suppressButton;
    QLabel *m_suppressLabel;
    QPushButton *m_cancelButton;
    QPushButton *m_installButton;
};

} // namespace lumora
