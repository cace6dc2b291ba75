// SPDX-License-Identifier: MIT
// ComposerPanelController: attachments. Files pasted or dropped on a ready quick-task
// composer become pills; in an editor composer their paths are typed into the text. Pasted
// images become managed copies, which the composer deletes when it is discarded.
#include "composer/ComposerPanelController.h"

#include "agents/AppSettings.h"
#include "agents/ScratchAttachmentImportStore.h"
#include "composer/AttachmentStripView.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerTextView.h"
#include "composer/FileDrops.h"
#include "composer/MovableBackgroundView.h"
#include "composer/PanelDecorationView.h"
#include "lumora/Errors.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

namespace lumora {

namespace {

// The narrowest width the panel may take; updateAttachmentLayout pairs it with
// minimumWindowHeight() as the panel's minimum size.
constexpr int minimumPanelWidth = 360;

// Builds one attachment per local-file URL, each with a new id and a standardized path; non-local
// URLs are skipped, so the result can be shorter than the input or empty.
QList<ScratchAttachment> attachmentsFor(const QList<QUrl> &urls)
{
    QList<ScratchAttachment> attachments;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            attachments.append({QUuid::createUuid(), ScratchAttachment::standardizedPath(url.toLocalFile()), false});
    }
    return attachments;
}

} // namespace

// Pill mode is a quick-task composer that is ready; appendAttachments and removeAttachment do
// nothing outside it.
bool ComposerPanelController::isPillMode() const
{
    return !isEditorComposer() && isReady();
}

void ComposerPanelController::configureAttachmentViews()
{
    // Editor composers get no strip view, so m_attachmentStripView stays null and
    // installAttachmentCallbacks and updateAttachmentLayout check for that.
    if (isEditorComposer())
        return;
    m_attachmentStripView = new AttachmentStripView(m_visualEffectView);
    configureQuickTaskPresetPopUpButton();
}

void ComposerPanelController::installAttachmentCallbacks()
{
    // Callbacks capture a QPointer instead of this, so one run after the controller is destroyed
    // sees null and returns (false for the paste hook).
    QPointer<ComposerPanelController> self(this);
    m_panel->onPaste = [self] { return self && self->handleAttachmentPaste(); };
    // The text view shares the panel's paste hook, so a paste in either place goes through
    // handleAttachmentPaste.
    m_textView->onAttachmentPaste = m_panel->onPaste;

    m_visualEffectView->canAcceptFileDrop = [self] { return self && self->isReady(); };
    // A surface drop becomes pills in a ready quick-task composer or typed paths in an editor
    // composer; only the editor branch clears the highlight here, because appendAttachments clears
    // it itself once it has candidates.
    m_visualEffectView->onFileUrlsDropped = [self](const QList<QUrl> &urls) {
        if (!self)
            return;
        if (!self->isEditorComposer()) {
            if (self->isReady())
                self->appendAttachments(urls);
            return;
        }
        self->clearAttachmentDropHighlight();
        self->insertPastedFilePaths(urls);
    };
    m_visualEffectView->onDropTargetHighlighted = [self](bool highlighted) {
        if (self)
            self->setAttachmentDropTargetHighlighted(highlighted, AttachmentDropHighlightSource::PanelSurface);
    };

    // Strip callbacks exist only in quick-task composers; strip drops go straight to
    // appendAttachments, which checks pill mode itself.
    if (!m_attachmentStripView)
        return;
    m_attachmentStripView->onFileUrlsDropped = [self](const QList<QUrl> &urls) {
        if (self)
            self->appendAttachments(urls);
    };
    m_attachmentStripView->onDropTargetHighlighted = [self](bool highlighted) {
        if (self)
            self->setAttachmentDropTargetHighlighted(highlighted, AttachmentDropHighlightSource::AttachmentStrip);
    };
    m_attachmentStripView->onRemoveAttachment = [self](const QUuid &id) {
        if (self)
            self->removeAttachment(id);
    };
}

bool ComposerPanelController::handleAttachmentPaste()
{
    // Returns whether the paste was consumed: false for a quick-task composer that is not ready,
    // for no clipboard data, or for data with neither files nor an image.
    if (!isEditorComposer() && !isReady())
        return false;
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!clipboard)
        return false;
    // Files come before an image that the same clipboard may also offer.
    const QList<QUrl> files = droppedFileUrls(clipboard);
    if (!files.isEmpty()) {
        if (isEditorComposer())
            insertPastedFilePaths(files);
        else
            appendAttachments(files);
        return true;
    }
    if (!clipboard->hasImage())
        return false;

    // An import that throws Error or returns nothing ends in a beep, and the paste still counts as
    // handled.
    std::optional<ScratchAttachment> copy;
    try {
        copy = ScratchAttachmentImportStore::importImage(clipboard);
    } catch (const Error &) {
        copy.reset();
    }
    if (!copy) {
        QApplication::beep();
        return true;
    }
    // The path is recorded so that removeAttachment, or discarding the composer, may delete this
    // copy later.
    m_ownedManagedAttachmentPaths.insert(copy->path);
    // In an editor composer the managed copy's path is typed into the text instead of becoming a
    // pill.
    if (isEditorComposer()) {
        insertPromptSnippet(copy->path);
        return true;
    }
    // Unlike appendAttachments, this path skips the OpenCode folder filter and also refreshes the
    // submit button.
    m_scratchAttachments = ScratchAttachment::normalized(m_scratchAttachments + QList<ScratchAttachment>{*copy});
    updateAttachmentLayout();
    applySubmitButtonState();
    m_textView->setFocus(Qt::OtherFocusReason);
    scheduleHeightRecalculation();
    return true;
}

void ComposerPanelController::appendAttachments(const QList<QUrl> &urls)
{
    if (!isPillMode())
        return;
    QList<ScratchAttachment> candidates = attachmentsFor(urls);
    if (candidates.isEmpty())
        return;
    clearAttachmentDropHighlight();

    // The OpenCode backend takes no folders, so directories are dropped and the alert gets how
    // many; for example, 3 candidates with 1 folder leave 2 and the alert says "folder
    // attachment".
    if (AppSettings::quickTaskCLIBackend() == QuickTaskCLIBackend::OpenCode) {
        const qsizetype before = candidates.size();
        candidates.removeIf([](const ScratchAttachment &attachment) { return attachment.isDirectory(); });
        if (candidates.size() != before)
            presentUnsupportedDirectoryAttachmentAlert(int(before - candidates.size()));
        if (candidates.isEmpty())
            return;
    }
    // Old and new attachments are combined before normalized runs, so its normalization covers the
    // merged list.
    m_scratchAttachments = ScratchAttachment::normalized(m_scratchAttachments + candidates);
    updateAttachmentLayout();
    m_textView->setFocus(Qt::OtherFocusReason);
    scheduleHeightRecalculation();
}

void ComposerPanelController::insertPastedFilePaths(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const ScratchAttachment &attachment : attachmentsFor(urls))
        paths << attachment.path;
    // Paths go in one per line, so two files are typed at the caret as a single snippet "a\nb".
    if (!paths.isEmpty())
        insertPromptSnippet(paths.join(QLatin1Char('\n')));
}

void ComposerPanelController::insertPromptSnippet(const QString &snippet)
{
    // Does nothing for an empty snippet or a quick-task composer that is not ready; a read-only
    // view inserts nothing but still gets focus and the scheduled height and caret passes.
    if ((!isEditorComposer() && !isReady()) || snippet.isEmpty())
        return;
    if (!m_textView->isReadOnly()) {
        QTextCursor cursor = m_textView->textCursor();
        // Typed in the composer's own style, whatever the text around the caret carries.
        QTextCharFormat format = cursor.charFormat();
        format.setFont(m_textView->font());
        format.setForeground(m_textView->palette().color(QPalette::Text));
        cursor.insertText(snippet, format);
        // The edited cursor is set back so the caret ends after the inserted snippet.
        m_textView->setTextCursor(cursor);
    }
    m_textView->setFocus(Qt::OtherFocusReason);
    scheduleHeightRecalculation();
    // Inserted text can change the height and push the caret out of view, so both passes are
    // scheduled.
    scheduleInsertionPointReveal();
}

void ComposerPanelController::removeAttachment(const QUuid &id)
{
    if (!isPillMode())
        return;
    // The attachment is found first so its path and managed flag are still known after it is
    // removed.
    const auto found = std::find_if(m_scratchAttachments.cbegin(), m_scratchAttachments.cend(),
                                    [&](const ScratchAttachment &attachment) { return attachment.id == id; });
    if (found == m_scratchAttachments.cend())
        return;
    const ScratchAttachment removed = *found;
    m_scratchAttachments.removeIf([&](const ScratchAttachment &attachment) { return attachment.id == id; });
    // Only copies this composer made are deleted; the user's own files never are.
    if (removed.isManagedCopy && m_ownedManagedAttachmentPaths.contains(removed.path)) {
        ScratchAttachmentImportStore::cleanup({removed});
        m_ownedManagedAttachmentPaths.remove(removed.path);
    }
    updateAttachmentLayout();
    applySubmitButtonState();
    m_textView->setFocus(Qt::OtherFocusReason);
    scheduleHeightRecalculation();
}

QList<ScratchAttachment> ComposerPanelController::unsupportedDirectoryAttachments() const
{
    if (isEditorComposer() || AppSettings::quickTaskCLIBackend() != QuickTaskCLIBackend::OpenCode)
        return {};
    QList<ScratchAttachment> folders;
    for (const ScratchAttachment &attachment : m_scratchAttachments) {
        if (attachment.isDirectory())
            folders.append(attachment);
    }
    return folders;
}

void ComposerPanelController::presentUnsupportedDirectoryAttachmentAlert(int count)
{
    // A second call while an alert is open is ignored, and without a panel to attach to, only a
    // beep is given; count only picks singular or plural wording.
    if (m_isShowingUnsupportedDirectoryAttachmentAlert)
        return;
    if (!m_panel) {
        QApplication::beep();
        return;
    }
    m_isShowingUnsupportedDirectoryAttachmentAlert = true;
    const QString name = shortName(AppSettings::quickTaskCLIBackend());
    const QString noun = count == 1 ? QStringLiteral("folder attachment") : QStringLiteral("folder attachments");
    auto *alert = new QMessageBox(QMessageBox::Information, QString(), name + QStringLiteral(" cannot use ") + noun
                                      + QLatin1Char('.'), QMessageBox::Ok, m_panel);
    alert->setInformativeText(QStringLiteral("Remove folders or choose Codex or Claude. File attachments still work."));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // A sheet of the panel: modal to it alone.
    alert->setWindowModality(Qt::WindowModal);
    QPointer<ComposerPanelController> self(this);
    // The finished signal clears the flag so a later folder drop can alert again; WA_DeleteOnClose
    // frees the box.
    connect(alert, &QMessageBox::finished, this, [self] {
        if (self)
            self->m_isShowingUnsupportedDirectoryAttachmentAlert = false;
    });
    alert->open();
}

void ComposerPanelController::applySubmitButtonState()
{
    // unsupportedDirectoryAttachments is empty for editor composers and non-OpenCode backends, so
    // only an OpenCode quick task holding a folder disables Submit for that reason and gets the
    // folder tooltip.
    const QList<ScratchAttachment> folders = unsupportedDirectoryAttachments();
    m_submitButton->setEnabled((isEditorComposer() || isReady()) && folders.isEmpty());
    m_submitButton->setToolTip(folders.isEmpty()
                                   ? QStringLiteral("Submit")
                                   : shortName(AppSettings::quickTaskCLIBackend())
                                         + QStringLiteral(" can use attached files, but not folders. Remove folder "
                                                          "attachments or choose Codex or Claude."));
}

void ComposerPanelController::setAttachmentDropTargetHighlighted(bool highlighted, AttachmentDropHighlightSource source)
{
    // The panel surface and the strip highlight independently; emphasis stays on while any source
    // is still in the set, so moving from the strip onto the surface keeps it lit.
    if (highlighted)
        m_activeAttachmentDropHighlightSources.insert(source);
    else
        m_activeAttachmentDropHighlightSources.remove(source);
    m_surfaceDecorationView->setShowsDropTargetEmphasis(!m_activeAttachmentDropHighlightSources.isEmpty());
}

void ComposerPanelController::clearAttachmentDropHighlight()
{
    // Drops every source at once, so emphasis is off even if a source never reported
    // un-highlighting.
    m_activeAttachmentDropHighlightSources.clear();
    m_surfaceDecorationView->setShowsDropTargetEmphasis(false);
}

void ComposerPanelController::updateAttachmentLayout()
{
    // Without a strip view, only the general layout runs.
    if (!m_attachmentStripView) {
        layoutViews();
        return;
    }
    // A quick-task composer that is not ready hides the strip and its drop placeholder.
    if (!isReady()) {
        m_attachmentStripView->setShowsDropPlaceholder(false);
        m_attachmentStripView->hide();
        layoutViews();
        return;
    }
    // Placeholder wording follows the backend: OpenCode asks only for files, any other backend for
    // files or folders.
    const bool takesFolders = AppSettings::quickTaskCLIBackend() != QuickTaskCLIBackend::OpenCode;
    m_attachmentStripView->setShowsDropPlaceholder(true);
    m_attachmentStripView->setPlaceholderText(takesFolders ? QStringLiteral("Drop files or folders here")
                                                           : QStringLiteral("Drop files here"));
    m_attachmentStripView->setHighlightedPlaceholderText(takesFolders ? QStringLiteral("Drop to attach files or folders")
                                                                      : QStringLiteral("Drop to attach files"));
    // Pills are rebuilt only when the list changed, not on every layout pass.
    if (m_attachmentStripView->attachments != m_scratchAttachments) {
        m_attachmentStripView->attachments = m_scratchAttachments;
        m_attachmentStripView->rebuildPills();
    }
    m_attachmentStripView->show();
    // The minimum size is set only while the panel exists, and its height floor comes from
    // minimumWindowHeight once the strip is shown.
    if (m_panel)
        m_panel->setMinimumSize(minimumPanelWidth, int(minimumWindowHeight()));
    layoutViews();
}

} // namespace lumora
