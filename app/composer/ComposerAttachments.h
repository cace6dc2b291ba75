// SPDX-License-Identifier: MIT
#pragma once

#include "agents/ScratchAttachment.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

namespace lumora {

class AttachmentStripView;
class ComposerPanel;
class QuickTaskPresetChooser;

// The files of one composer. Files pasted or dropped on a ready quick-task composer become
// pills in its attachment strip; in an editor composer their paths are typed into the text.
// A pasted image becomes a managed copy, which this composer deletes when it is discarded;
// copies handed in from elsewhere are never its own. Main thread only.
class ComposerAttachments final : public QObject {
    Q_OBJECT
public:
    // The drop targets that can report a file drag over them.
    enum class AttachmentDropHighlightSource { PanelSurface, AttachmentStrip };

    // An editor composer has no preset chooser (and is always ready); a quick-task composer
    // keeps the initial attachments, one per path.
    ComposerAttachments(ComposerPanel *panel, const QuickTaskPresetChooser *chooser,
                        const QList<ScratchAttachment> &initialAttachments, QObject *parent = nullptr);

    const QList<ScratchAttachment> &scratchAttachments() const { return m_attachments; }
    const QSet<QString> &ownedManagedAttachmentPaths() const { return m_ownedManagedAttachmentPaths; }
    bool isShowingUnsupportedDirectoryAttachmentAlert() const { return m_isShowingUnsupportedDirectoryAttachmentAlert; }
    AttachmentStripView *attachmentStripView() const;

    // The attachment part of a paste: true when handled here (files, or an image, also one
    // whose import failed), false when the caller should paste plain text.
    bool handleAttachmentPaste();
    // Adds dropped or pasted files as attachments (a ready quick-task composer only).
    void appendAttachments(const QList<QUrl> &urls);
    // Types the files' paths into the text at the selection, one per line.
    void insertPastedFilePaths(const QList<QUrl> &urls);
    // Replaces the selection with the text and puts the caret after it.
    void insertPromptSnippet(const QString &snippet);
    void removeAttachment(const QUuid &id);
    // Adds managed copies received from elsewhere (the phone) to a quick-task composer, ready
    // or not; this composer owns them from now on, also those whose path it already lists.
    void appendManagedCopies(const QList<ScratchAttachment> &copies);
    // Deletes the copies of attachments that this composer imported itself.
    void discardManagedImportedAttachments();

    // The folder attachments that the current backend cannot take.
    QList<ScratchAttachment> unsupportedDirectoryAttachments() const;
    void presentUnsupportedDirectoryAttachmentAlert(int count);
    void applySubmitButtonState();
    void setAttachmentDropTargetHighlighted(bool highlighted, AttachmentDropHighlightSource source);
    void clearAttachmentDropHighlight();
    // Shows the strip (or hides it while the composer cannot be used) with the current pills.
    void updateAttachmentLayout();
    // The composer became usable or unusable.
    void applyAvailability();

Q_SIGNALS:
    // The strip changed: the panel's height may have to follow.
    void layoutChanged();
    // Text was typed at the caret on the user's behalf.
    void textInserted();

private:
    bool isEditorComposer() const;
    bool isReady() const;
    bool isPillMode() const;
    void installCallbacks();

    ComposerPanel *const m_panel;
    const QuickTaskPresetChooser *const m_chooser;
    QList<ScratchAttachment> m_attachments;
    QSet<QString> m_ownedManagedAttachmentPaths;
    QSet<AttachmentDropHighlightSource> m_activeDropHighlightSources;
    bool m_isShowingUnsupportedDirectoryAttachmentAlert = false;
};

} // namespace lumora
