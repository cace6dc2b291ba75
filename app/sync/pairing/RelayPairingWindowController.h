// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QUrl>

class QLabel;
class QPushButton;

namespace lumora {

// The "Pair iPhone" window: the pairing link as a QR code, the link as text and a button
// that copies it. It keeps no pairing state: everything it shows comes from the link it was
// last given. Closing hides the window; the next show() brings the same window back, centred.
// Main thread only.
class RelayPairingWindowController final : public QObject {
    Q_OBJECT
public:
    static constexpr int width = 430;
    static constexpr int height = 570;

    explicit RelayPairingWindowController(QObject *parent = nullptr);
    ~RelayPairingWindowController() override;

    void show(const QUrl &pairingURL);
    // Puts the link last shown on the clipboard as plain text.
    void copyPairingLink();

    QWidget *window() const { return m_window; }
    QLabel *imageView() const { return m_imageView; }
    QLabel *urlField() const { return m_urlField; }
    QPushButton *copyButton() const { return m_copyButton; }

private:
    void configureViews();

    QPointer<QWidget> m_window;
    QLabel *m_imageView = nullptr;
    QLabel *m_instructionField = nullptr;
    QLabel *m_detailField = nullptr;
    QLabel *m_urlField = nullptr;
    QPushButton *m_copyButton = nullptr;
};

} // namespace lumora
