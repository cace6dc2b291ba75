// SPDX-License-Identifier: MIT
#pragma once

#include "agents/ScratchAttachment.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace lumora {

// One attachment in the strip: a rounded pill with the file's name (cut in the middle when
// too long) and a small remove button.
class AttachmentPillView final : public QWidget {
    Q_OBJECT
public:
    AttachmentPillView(const ScratchAttachment &attachment, std::function<void(const QUuid &)> removalHandler,
                       QWidget *parent = nullptr);

    const ScratchAttachment &attachment() const { return m_attachment; }
    QToolButton *removeButton() const { return m_removeButton; }
    QString title() const { return m_title; }

    // The name shown for an attachment: its last path component, or the whole path when
    // that is empty.
    static QString displayName(const ScratchAttachment &attachment);
    // The font of the pill's title, by which the strip measures pills.
    static QFont titleFont(const QFont &base);

    void removePressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutContents();

    ScratchAttachment m_attachment;
    QString m_title;
    QLabel *m_titleField;
    QToolButton *m_removeButton;
    std::function<void(const QUuid &)> m_removalHandler;
};

} // namespace lumora
