// SPDX-License-Identifier: MIT
#include "sync/pairing/RelayPairingWindowController.h"

#include "common/WindowActivationCoordinator.h"
#include "sync/pairing/QrCodeImage.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace lumora {

namespace {

// Sizes are the design's points at 72 per inch, so the fixed window holds them on any screen.
QLabel *makeLabel(const QString &text, int pixelSize, bool secondary)
{
    // The label is made without a parent. It is parented to the window when the layout takes it.
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    // Secondary text is dimmed through the palette's placeholder colour rather than a fixed
    // colour, so it follows the theme.
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// The window is top-level with no parent, so this controller owns it and deletes it in the
// destructor.
RelayPairingWindowController::RelayPairingWindowController(QObject *parent) : QObject(parent)
{
    // Titled and closable only: no minimise or maximise button, and a fixed size.
    m_window =
        new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_window->setObjectName(QStringLiteral("RelayPairingWindow"));
    m_window->setWindowTitle(QStringLiteral("Pair iPhone"));
    m_window->setFixedSize(width, height);
    configureViews();
}

RelayPairingWindowController::~RelayPairingWindowController()
{
    // Deleting the window also deletes the labels and button the layout parented to it. Through
    // the QPointer, a window already deleted elsewhere is null here.
    delete m_window;
}

void RelayPairingWindowController::configureViews()
{
    // The QR image is scaled to this fixed 310 × 310 area in show().
    m_imageView = new QLabel;
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setFixedSize(310, 310);
    m_imageView->setAlignment(Qt::AlignCenter);

    m_instructionField =
        makeLabel(QStringLiteral("Scan this code with the iPhone Camera app to pair Lumora."), 15, false);
    // The bold weight is set on the label's own font, so the 15-pixel size set by makeLabel is
    // kept.
    QFont bold = m_instructionField->font();
    bold.setWeight(QFont::DemiBold);
    m_instructionField->setFont(bold);
    // The code carries the room secret itself, which stays valid until the pairing is
    // removed: the text says so instead of calling it short-lived.
    m_detailField = makeLabel(
        QStringLiteral("The code contains the room secret for this computer. Show it only to your own iPhone."), 12,
        true);

    m_urlField = new QLabel;
    m_urlField->setObjectName(QStringLiteral("urlField"));
    // It starts from the system's fixed-pitch font and then only changes the pixel size to 10.
    m_urlField->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QFont mono = m_urlField->font();
    mono.setPixelSize(10);
    m_urlField->setFont(mono);
    m_urlField->setForegroundRole(QPalette::PlaceholderText);
    m_urlField->setWordWrap(true);
    m_urlField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Ignored horizontally, so a long link cannot widen the fixed-size window; it wraps within the
    // layout's width instead.
    m_urlField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_copyButton = new QPushButton(QStringLiteral("Copy Link"));
    m_copyButton->setObjectName(QStringLiteral("copyButton"));
    connect(m_copyButton, &QPushButton::clicked, this, &RelayPairingWindowController::copyPairingLink);

    // Constructing the layout on m_window reparents every widget added below to the window.
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(32, 28, 32, 22);
    layout->setSpacing(0);
    layout->addWidget(m_imageView, 0, Qt::AlignHCenter);
    layout->addSpacing(22);
    layout->addWidget(m_instructionField);
    layout->addSpacing(8);
    layout->addWidget(m_detailField);
    layout->addSpacing(18);
    layout->addWidget(m_urlField);
    layout->addSpacing(14);
    layout->addWidget(m_copyButton, 0, Qt::AlignHCenter);
    // The trailing stretch takes any spare height, keeping the contents packed at the top.
    layout->addStretch(1);
}

void RelayPairingWindowController::show(const QUrl &pairingURL)
{
    // This one fully encoded string feeds the QR code, the shown text and the copied text, so all
    // three match.
    const QString text = pairingURL.toString(QUrl::FullyEncoded);
    const QImage code = QrCodeImage::fromText(text);
    // Fast (nearest-pixel) scaling keeps module edges sharp; 396 pixels, for example, becomes 310
    // with the aspect kept. A null code clears the image.
    m_imageView->setPixmap(code.isNull() ? QPixmap()
                                         : QPixmap::fromImage(code.scaled(m_imageView->size(), Qt::KeepAspectRatio,
                                                                          Qt::FastTransformation)));
    // A zero-width space after each character lets the label wrap the link anywhere; the
    // copied text comes from the link itself.
    QString wrappable;
    // For example, "ab" becomes a, zero-width space, b, zero-width space.
    for (const QChar c : text)
        wrappable.append(c).append(QChar(0x200B));
    m_urlField->setText(wrappable);
    // The unwrapped link is kept as a property, so copyPairingLink() never copies the zero-width
    // spaces.
    m_urlField->setProperty("pairingLink", text);
    m_window->setFixedSize(width, height);
    m_window->show();
    // The window is centred after show(), when its frame geometry includes decorations. The
    // primary screen is used when the window has none.
    if (QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    // The window is raised through the shared coordinator, so a hidden or backgrounded window
    // comes to the front.
    WindowActivationCoordinator::activate(m_window);
}

void RelayPairingWindowController::copyPairingLink()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The clipboard is cleared first, so only the plain-text link is left on it.
    clipboard->clear();
    clipboard->setText(m_urlField->property("pairingLink").toString());
}

} // namespace lumora
