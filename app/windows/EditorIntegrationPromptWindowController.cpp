// SPDX-License-Identifier: MIT
#include "windows/EditorIntegrationPromptWindowController.h"

#include "windows/WindowStyle.h"

#include "common/WindowActivationCoordinator.h"

#include "lumora/AppConstants.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace lumora {

namespace {

// The icon's side in logical pixels; the dialog width below also subtracts it to find the width
// left for the text column.
constexpr int iconSize = 60;

// Paints the icon into a transparent pixmap of the same size and pixel ratio, clipped to a rounded
// square with 14-pixel corner radii, so the corners outside the curve stay transparent.
QPixmap roundedIcon(const QIcon &icon, qreal devicePixelRatio)
{
    const QPixmap source = icon.pixmap(QSize(iconSize, iconSize), devicePixelRatio);
    QPixmap rounded(source.size());
    // With the source's ratio copied, the painter works in logical pixels, so the 60-by-60
    // rectangles below cover the whole pixmap on a high-density screen too.
    rounded.setDevicePixelRatio(source.devicePixelRatio());
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, iconSize, iconSize), 14, 14);
    painter.setClipPath(clip);
    painter.drawPixmap(QRectF(0, 0, iconSize, iconSize), source, QRectF(source.rect()));
    return rounded;
}

} // namespace

// The first non-null icon wins, in the order shown; the built-in resource at the end is returned
// without a null check.
QIcon EditorIntegrationPromptWindowController::promptIcon()
{
    const QIcon installed = QIcon::fromTheme(AppConstants::appBundleIdentifier);
    if (!installed.isNull())
        return installed;
    if (!QApplication::windowIcon().isNull())
        return QApplication::windowIcon();
    return QIcon(QStringLiteral(":/lumora/zq.lumora.svg"));
}

EditorIntegrationPromptWindowController::EditorIntegrationPromptWindowController(const QString &headline,
                                                                                 const QString &message,
                                                                                 const QString &configButtonTitle,
                                                                                 std::function<void()> onReveal,
                                                                                 QWidget *parent)
    : QDialog(parent), m_revealAction(std::move(onReveal))
{
    setObjectName(QStringLiteral("EditorIntegrationPrompt"));
    setWindowTitle(WindowStyle::windowTitle(QStringLiteral("Editor Setup")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(false);

    auto *icon = new QLabel;
    icon->setFixedSize(iconSize, iconSize);
    icon->setPixmap(roundedIcon(promptIcon(), devicePixelRatioF()));
    auto *headlineLabel = WindowStyle::wrappingLabel(headline, 16, QFont::DemiBold, WindowStyle::Tone::Primary);
    headlineLabel->setObjectName(QStringLiteral("headline"));
    auto *messageLabel = WindowStyle::wrappingLabel(message, 12);
    messageLabel->setObjectName(QStringLiteral("message"));
    m_revealButton = WindowStyle::smallButton(configButtonTitle);
    m_revealButton->setObjectName(QStringLiteral("revealButton"));
    // Revealing goes around finishWith, so it neither records an answer nor closes the dialog.
    connect(m_revealButton, &QPushButton::clicked, this, [this] {
        if (m_revealAction)
            m_revealAction(); // the prompt stays open
    });

    auto *text = new QVBoxLayout;
    text->setSpacing(10);
    text->addWidget(headlineLabel);
    text->addWidget(messageLabel);
    text->addWidget(m_revealButton, 0, Qt::AlignLeft);
    auto *top = new QHBoxLayout;
    top->setSpacing(18);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(text, 1);

    // The label beside it tells this "Cancel" from the other one.
    m_suppressButton = new QPushButton(QStringLiteral("Cancel"));
    m_suppressButton->setObjectName(QStringLiteral("suppressButton"));
    // Without auto-default, a focused Cancel button never becomes the one that Enter presses, so
    // Enter stays with Install.
    m_suppressButton->setAutoDefault(false);
    connect(m_suppressButton, &QPushButton::clicked, this, [this] { finishWith(Response::CancelAndSuppress); });
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { finishWith(Response::Cancel); });
    // Command-period of the original is Control-period here.
    auto *cancelShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this);
    // The shortcut answers a plain Cancel, the same as the Cancel button, never
    // Cancel-and-suppress.
    connect(cancelShortcut, &QShortcut::activated, this, [this] { finishWith(Response::Cancel); });
    m_installButton = new QPushButton(QStringLiteral("Install"));
    m_installButton->setObjectName(QStringLiteral("installButton"));
    // Install is the default button, so Enter answers Install.
    m_installButton->setDefault(true);
    connect(m_installButton, &QPushButton::clicked, this, [this] { finishWith(Response::Install); });

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(12);
    auto *suppressGroup = new QHBoxLayout;
    suppressGroup->setSpacing(8);
    suppressGroup->addWidget(m_suppressButton, 0, Qt::AlignVCenter);
    m_suppressLabel =
        WindowStyle::label(QStringLiteral("and don't ask again"), 11, QFont::Normal, WindowStyle::Tone::Secondary);
    m_suppressLabel->setObjectName(QStringLiteral("suppressLabel"));
    suppressGroup->addWidget(m_suppressLabel, 0, Qt::AlignVCenter);
    bottom->addLayout(suppressGroup);
    bottom->addStretch(1);
    bottom->addWidget(m_cancelButton);
    bottom->addWidget(m_installButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(24);
    layout->addLayout(top);
    layout->addStretch(1);
    layout->addLayout(bottom);
    // 560 by 252 points, taller when the texts need more lines in the desktop's font.
    const int textWidth = 560 - 2 * 24 - iconSize - 18;
    // The text column is 560 − 2·24 − 60 − 18 = 434 pixels wide; giving each label the height its
    // wrapped text needs at that width makes the layout's size hint grow when the headline or
    // message runs to more lines.
    for (QLabel *label : {headlineLabel, messageLabel})
        label->setMinimumHeight(label->heightForWidth(textWidth));
    // The width is always 560 and cannot be changed by the user; the height is 252 unless the
    // layout needs more.
    setFixedSize(560, std::max(252, layout->sizeHint().height()));
    m_installButton->setFocus(Qt::OtherFocusReason);
}

void EditorIntegrationPromptWindowController::present()
{
    show();
    // The dialog is non-modal, so show() returns at once; the answer arrives later through the
    // answered signal.
    WindowActivationCoordinator::activate(this);
}

void EditorIntegrationPromptWindowController::done(int result)
{
    // Escape and the title bar's close button reject the dialog: that answers Cancel.
    QDialog::done(result);
    // QDialog::done runs first, so the dialog is already hidden; the flag keeps answered to one
    // emission even when done is called again after the answer.
    if (m_answered)
        return;
    m_answered = true;
    // finishWith always passes Accepted with its response already stored, so only a rejection
    // (Escape or the close button) lands here and overwrites the response with Cancel.
    if (result != Accepted)
        m_response = Response::Cancel;
    Q_EMIT answered(m_response);
}

void EditorIntegrationPromptWindowController::finishWith(Response response)
{
    // A second press after the answer is ignored, so a later button cannot replace the response
    // already emitted.
    if (m_answered)
        return;
    // The response must be stored before done(Accepted), because done emits it.
    m_response = response;
    done(Accepted);
}

} // namespace lumora
