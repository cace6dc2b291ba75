// SPDX-License-Identifier: MIT
#pragma once

#include "platform/audio/AudioLevelMeter.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

namespace lumora {

// Covers a composer while it dictates: a red wash, a centre line, the input's loudness over
// the last four seconds and the input's name in the top-left corner; while the dictation is
// turned into a draft, a centred title over the frozen trace. Hidden means idle. While shown
// it takes every click in its area, so the text below cannot be edited meanwhile.
class VoicePromptWaveformOverlayView final : public QWidget {
    Q_OBJECT
public:
    struct WaveformSample {
        double endTime = 0;   // seconds from the start of the recording to this sample's end
        double duration = 0;  // seconds of audio it stands for
        double amplitude = 0; // 0…1, as drawn
    };

    static constexpr double visibleDuration = 4.0;
    static constexpr double keptDuration = 4.25;

    explicit VoicePromptWaveformOverlayView(QWidget *parent = nullptr);

    // Shows the overlay, empty, with the name ("Microphone" when it is blank).
    void beginRecording(const QString &inputSourceName);
    // Adds a sample while shown; samples of no duration are ignored.
    void append(const AudioLevelSample &sample);
    // Hides and clears the overlay.
    void endRecording();

    // The processing title; the owner shows the overlay and redraws it after setting it.
    const std::optional<QString> &processingTitle() const { return m_processingTitle; }
    void setProcessingTitle(const std::optional<QString> &title) { m_processingTitle = title; }

    const QString &inputSourceName() const { return m_inputSourceName; }
    double elapsedDuration() const { return m_elapsedDuration; }
    const QList<WaveformSample> &samples() const { return m_samples; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void drawTrace(QPainter &painter, bool dark) const;

    static constexpr int horizontalLabelPadding = 9;
    static constexpr int verticalLabelPadding = 6;

    QString m_inputSourceName = QStringLiteral("Microphone");
    std::optional<QString> m_processingTitle;
    double m_elapsedDuration = 0;
    QList<WaveformSample> m_samples;
};

} // namespace lumora
