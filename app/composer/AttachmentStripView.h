// SPDX-License-Identifier: MIT
#pragma once

#include "agents/ScratchAttachment.h"
#include "composer/FileDropView.h"

#include <QList>

#include <functional>

namespace lumora {

class AttachmentPillView;

// The attachments of a quick-task composer: one pill per attachment in rows that wrap, the
// first row on the strip's bottom edge and further rows above it; without attachments, a
// dashed drop zone with a hint. A drop target for files, which it reports to its owner
// (refusing folders is the owner's business).
class AttachmentStripView final : public FileDropView {
    Q_OBJECT
public:
    static constexpr int horizontalSpacing = 6;
    static constexpr int verticalSpacing = 6;
    static constexpr int pillHeight = 22;
    static constexpr int placeholderHeight = 24;
    static constexpr int maxPillWidth = 220;
    static constexpr int minPillWidth = 86;
    static constexpr int minAvailableWidth = 120;
    static constexpr int pillChromeWidth = 8 + 6 + 11 + 5;

    explicit AttachmentStripView(QWidget *parent = nullptr);

    // Changing the list does not rebuild the pills: the owner calls rebuildPills().
    QList<ScratchAttachment> attachments;
    std::function<void(const QUuid &)> onRemoveAttachment;

    bool showsDropPlaceholder() const { return m_showsDropPlaceholder; }
    void setShowsDropPlaceholder(bool shows);
    QString placeholderText() const { return m_placeholderText; }
    void setPlaceholderText(const QString &text);
    QString highlightedPlaceholderText() const { return m_highlightedPlaceholderText; }
    void setHighlightedPlaceholderText(const QString &text);
    const QList<AttachmentPillView *> &pillViews() const { return m_pillViews; }

    // The height the strip needs at the width.
    int measuredHeight(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return measuredHeight(width); }
    void layoutPills(int width);
    void rebuildPills();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct PillFrame {
        int x;
        int y; // from the strip's bottom edge, upwards
        int width;
    };
    QList<PillFrame> flow(int width) const;

    bool m_showsDropPlaceholder = false;
    QString m_placeholderText = QStringLiteral("Drop files here");
    QString m_highlightedPlaceholderText = QStringLiteral("Drop to attach files");
    QList<AttachmentPillView *> m_pillViews;
};

} // namespace lumora
