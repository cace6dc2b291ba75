// SPDX-License-Identifier: MIT
// How long a big editor request takes in the composer: from the text to the panel shown at
// its height, and from Ctrl+Return to the text in the delegate's hands; and what showing it
// adds to this process's resident memory. That is the composer alone, given the text in
// memory: not the application's peak on the real road (the request read from its file, the
// queue record, the answer written back), which bench/composer/run measures through lumora-edit
// and which is several times larger. Reports; asserts nothing.
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "composer/ComposerTextView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <cstdio>

using namespace lumora;

namespace {

class TimingDelegate final : public QObject, public ComposerPanelControllerDelegate {
public:
    QElapsedTimer clock;
    qint64 answeredAfterNs = -1;
    qsizetype answeredSize = 0;
    void composerPanelControllerDidSubmit(ComposerPanelController *, const QString &text,
                                          const QList<ScratchAttachment> &, const std::optional<QuickTaskPreset> &,
                                          const std::optional<ComposerRequest> &) override
    {
        answeredAfterNs = clock.nsecsElapsed();
        answeredSize = text.size();
    }
    QFuture<void> submitRemoteTerminalText(const QString &, ComposerPanelController *, const ComposerRequest &) override
    {
        return {};
    }
    void composerPanelControllerDidCancel(ComposerPanelController *, const std::optional<ComposerRequest> &) override {}
};

// Resident memory of this process, in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

QString singleLine(qsizetype size)
{
    QString text;
    text.reserve(size);
    const QString word = QStringLiteral("lorem ipsum dolor sit amet ");
    while (text.size() < size)
        text += word;
    text.truncate(size);
    return text;
}

QString unbrokenLine(qsizetype size)
{
    return QString(size, QLatin1Char('x'));
}

QString shortLines(qsizetype size)
{
    QString text;
    text.reserve(size);
    const QString line = QStringLiteral("The quick brown fox jumps over the lazy dog, again and again %1\n");
    for (int i = 0; text.size() < size; ++i)
        text += line.arg(i);
    text.truncate(size);
    return text;
}

void measure(const char *name, const QString &text)
{
    ComposerRequest request;
    request.id = QUuid::createUuid();
    request.createdAt = QDateTime::currentDateTimeUtc();
    request.filePath = QStringLiteral("/tmp/prompt.md");

    const qint64 memoryBefore = residentBytes();
    QElapsedTimer shown;
    shown.start();
    auto *controller = new ComposerPanelController(request, text, {}, std::nullopt);
    TimingDelegate delegate;
    controller->setComposerDelegate(&delegate);
    controller->showWindow();
    QCoreApplication::processEvents(); // the deferred height pass
    controller->completeInitialPlacement();
    const qint64 shownNs = shown.nsecsElapsed();
    const qint64 memoryShown = residentBytes();

    // Typing in the middle of the text: each key is one change and one height pass.
    QTextCursor middle(controller->textView()->document());
    middle.setPosition(controller->textView()->document()->characterCount() / 2);
    controller->textView()->setTextCursor(middle);
    QElapsedTimer typing;
    typing.start();
    constexpr int keys = 20;
    for (int i = 0; i < keys; ++i) {
        QTest::keyClick(controller->textView(), Qt::Key_A);
        QCoreApplication::processEvents();
    }
    const double perKeyMs = typing.nsecsElapsed() / 1e6 / keys;
    for (int i = 0; i < keys; ++i)
        QTest::keyClick(controller->textView(), Qt::Key_Backspace);

    delegate.clock.start();
    QTest::keyClick(controller->textView(), Qt::Key_Return, Qt::ControlModifier);
    while (delegate.answeredAfterNs < 0 && delegate.clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("%-26s %5.2f MB  shown %7.1f ms  a key %6.1f ms  answered %6.1f ms  composer alone, in process "
                "+%6.1f MB (%.1f x the UTF-8 text)%s\n",
                name, text.toUtf8().size() / 1e6, shownNs / 1e6, perKeyMs, delegate.answeredAfterNs / 1e6,
                (memoryShown - memoryBefore) / 1e6, double(memoryShown - memoryBefore) / text.toUtf8().size(),
                delegate.answeredSize == text.size() ? "" : "  (text changed!)");
    std::fflush(stdout);
    controller->setProgrammaticClose(true);
    controller->close();
    delete controller;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QApplication app(argc, argv);
    const qsizetype megabyte = 1000 * 1000;
    measure("100 KB, one line of words", singleLine(100 * 1000));
    measure("100 KB, one unbroken line", unbrokenLine(100 * 1000));
    measure("1 MB, one line of words", singleLine(megabyte));
    measure("1 MB, one unbroken line", unbrokenLine(megabyte));
    measure("5 MB, short lines", shortLines(5 * megabyte));
    measure("5 MB, one line of words", singleLine(5 * megabyte));
    measure("5 MB, one unbroken line", unbrokenLine(5 * megabyte));
    return 0;
}
