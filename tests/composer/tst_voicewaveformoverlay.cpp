// SPDX-License-Identifier: MIT
#include "composer/VoicePromptWaveformOverlayView.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace lumora;

// Drives VoicePromptWaveformOverlayView through one recording cycle per test. beginRecording shows
// the overlay with an input name, falling back to "Microphone", and clears any processing title.
// append adds an amplitude and duration sample only while the overlay is shown. endRecording hides
// it and clears every piece of state. The checks cover amplitude shaping, rejected durations, a
// rolling window of recent samples, intercepted clicks and the rendered trace.
class VoiceWaveformOverlayTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void inputName_data();
    void inputName();
    void amplitudes_data();
    void amplitudes();
    void samplesOnlyWhileShownAndWithDuration();
    void keepsTheLastFourAndAQuarterSeconds();
    void endClearsEverything();
    void takesTheClicksOfTheViewsBelow();
    void drawsTheTraceAtTheNewestEnd();
};

void VoiceWaveformOverlayTest::inputName_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown");
    QTest::newRow("device name") << QStringLiteral("USB Audio Mic") << QStringLiteral("USB Audio Mic");
    // Names that are not blank are kept exactly as given, without trimming; only a name made
    // entirely of whitespace counts as missing.
    QTest::newRow("surrounding spaces are kept") << QStringLiteral("  Headset  ") << QStringLiteral("  Headset  ");
    QTest::newRow("blank") << QStringLiteral(" \t\n") << QStringLiteral("Microphone");
    QTest::newRow("empty") << QString() << QStringLiteral("Microphone");
}

void VoiceWaveformOverlayTest::inputName()
{
    QFETCH(QString, given);
    VoicePromptWaveformOverlayView overlay;
    // The title is set before beginRecording so that the last check shows that starting a
    // recording clears it.
    overlay.setProcessingTitle(QStringLiteral("Drafting"));
    overlay.beginRecording(given);
    QTEST(overlay.inputSourceName(), "shown");
    QVERIFY(!overlay.isHidden());
    QCOMPARE(overlay.processingTitle(), std::nullopt);
}

void VoiceWaveformOverlayTest::amplitudes_data()
{
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("drawn");
    QTest::newRow("above full scale") << 2.0 << 1.0;
    QTest::newRow("negative") << -1.0 << 0.0;
    // Inputs are clamped to 0…1 and then shaped by a power curve, so a half-scale input is drawn
    // at 0.5^0.82 ≈ 0.566, louder than linear.
    QTest::newRow("half") << 0.5 << std::pow(0.5, 0.82);
}

void VoiceWaveformOverlayTest::amplitudes()
{
    QFETCH(double, amplitude);
    VoicePromptWaveformOverlayView overlay;
    overlay.beginRecording(QStringLiteral("Mic"));
    // The second value is the sample's duration; an endTime equal to it shows that end times
    // accumulate from zero at beginRecording.
    overlay.append({amplitude, 0.064});
    QCOMPARE(overlay.samples().size(), 1);
    QTEST(overlay.samples().first().amplitude, "drawn");
    QCOMPARE(overlay.samples().first().endTime, 0.064);
}

void VoiceWaveformOverlayTest::samplesOnlyWhileShownAndWithDuration()
{
    VoicePromptWaveformOverlayView overlay;
    // The overlay starts hidden, so this sample is dropped before any recording has begun.
    overlay.append({0.5, 0.1});
    QVERIFY(overlay.samples().isEmpty());
    overlay.beginRecording(QStringLiteral("Mic"));
    // Zero, negative and NaN durations are each rejected and do not advance elapsedDuration
    // either.
    overlay.append({0.5, 0});
    overlay.append({0.5, -0.1});
    overlay.append({0.5, std::nan("")});
    QVERIFY(overlay.samples().isEmpty());
    QCOMPARE(overlay.elapsedDuration(), 0.0);
}

void VoiceWaveformOverlayTest::keepsTheLastFourAndAQuarterSeconds()
{
    VoicePromptWaveformOverlayView overlay;
    overlay.beginRecording(QStringLiteral("Mic"));
    // 100 samples of 0.1 s make 10 s. With a 4.25 s window the cutoff is 10 − 4.25 = 5.75, so the
    // sample ending at 5.7 is dropped and the one ending at 5.8 is kept. The 1e-9 tolerances allow
    // for drift in the summed durations.
    for (int index = 0; index < 100; ++index)
        overlay.append({0.3, 0.1});
    QVERIFY(std::abs(overlay.elapsedDuration() - 10.0) < 1e-9);
    for (const auto &sample : overlay.samples())
        QVERIFY2(sample.endTime >= 5.75 - 1e-9, qPrintable(QString::number(sample.endTime)));
    QVERIFY(overlay.samples().first().endTime < 5.9); // nothing newer was dropped
}

void VoiceWaveformOverlayTest::endClearsEverything()
{
    VoicePromptWaveformOverlayView overlay;
    overlay.beginRecording(QStringLiteral("Mic"));
    overlay.append({0.3, 0.1});
    overlay.setProcessingTitle(QStringLiteral("Transcribing"));
    // The title is set between append and endRecording so that a single call is shown to reset
    // visibility, samples, elapsed time and title together.
    overlay.endRecording();
    QVERIFY(overlay.isHidden());
    QVERIFY(overlay.samples().isEmpty());
    QCOMPARE(overlay.elapsedDuration(), 0.0);
    QCOMPARE(overlay.processingTitle(), std::nullopt);
}

void VoiceWaveformOverlayTest::takesTheClicksOfTheViewsBelow()
{
    QWidget host;
    host.resize(300, 120);
    auto *below = new QPushButton(QStringLiteral("below"), &host);
    below->setGeometry(10, 10, 100, 40);
    // The overlay is created after the button, so it stacks above it and, sized to the host,
    // covers it.
    auto *overlay = new VoicePromptWaveformOverlayView(&host);
    overlay->setGeometry(host.rect());
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QSignalSpy clicks(below, &QPushButton::clicked);

    overlay->beginRecording(QStringLiteral("Mic"));
    // childAt returns the topmost visible child at the point; while recording, that is the
    // overlay, so the click never reaches the button.
    QTest::mouseClick(host.childAt(below->geometry().center()), Qt::LeftButton);
    QCOMPARE(clicks.size(), 0);

    overlay->endRecording();
    // Once hidden, the overlay is skipped by childAt, so the same click now lands on the button.
    QTest::mouseClick(host.childAt(below->geometry().center()), Qt::LeftButton);
    QCOMPARE(clicks.size(), 1);
}

void VoiceWaveformOverlayTest::drawsTheTraceAtTheNewestEnd()
{
    VoicePromptWaveformOverlayView overlay;
    overlay.resize(400, 100);
    overlay.beginRecording(QStringLiteral("Mic"));
    // 30 samples of 0.2 s make 6 s. The cutoff is 6 − 4.25 = 1.75, so most of the silence and all
    // of the loud tail stay in the window.
    for (int index = 0; index < 30; ++index)
        overlay.append({index < 20 ? 0.0 : 1.0, 0.2}); // 4 s of silence, then 2 s of full scale
    const QImage image = overlay.grab().toImage();
    // A pixel near the top centre serves as the background reference for the two checks below.
    const QColor wash = image.pixelColor(200, 5);
    const QColor loud = image.pixelColor(390, 30); // newest samples at the right, 36 px high
    const QColor quiet = image.pixelColor(50, 30); // older, silent samples keep only the line
    // The loud region has to be clearly darker than the background, by more than 40 lightness, and
    // the silent region has to match it exactly.
    QVERIFY2(loud.lightness() < wash.lightness() - 40, qPrintable(loud.name() + wash.name()));
    QCOMPARE(quiet, wash);
}

// QTEST_MAIN is used because the tests show widgets and grab them, which needs a GUI application.
QTEST_MAIN(VoiceWaveformOverlayTest)
#include "tst_voicewaveformoverlay.moc"
