// SPDX-License-Identifier: MIT
#include "composer/ComposerAttachments.h"

#include "agents/AppSettings.h"
#include "agents/ScratchAttachmentImportStore.h"
#include "composer/AttachmentStripView.h"
#include "composer/ComposerLog.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerTextView.h"
#include "composer/FileDrops.h"
#include "composer/MovableBackgroundView.h"
#include "composer/PanelDecorationView.h"
#include "composer/QuickTaskPresetChooser.h"
#include "lumora/Errors.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>

namespace lumora {

namespace {

// URLs that are not local files are dropped without notice; each kept file gets a fresh id and a
// standardized path.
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

ComposerAttachments::ComposerAttachments(ComposerPanel *panel, const QuickTaskPresetChooser *chooser,
                                         const QList<ScratchAttachment> &initialAttachments, QObject *parent)
    : QObject(parent), m_panel(panel), m_chooser(chooser)
{
    // An editor composer keeps no attachment list: files pasted or dropped there become paths in
    // the prompt text, so initial attachments are ignored.
    if (!isEditorComposer())
        m_attachments = ScratchAttachment::normalized(initialAttachments);
    installCallbacks();
}

bool ComposerAttachments::isEditorComposer() const
{
    return m_panel->isEditor();
}

bool ComposerAttachments::isReady() const
{
    return !m_chooser || m_chooser->isReady();
}

bool ComposerAttachments::isPillMode() const
{
    return !isEditorComposer() && isReady();
}

AttachmentStripView *ComposerAttachments::attachmentStripView() const
{
    return m_panel->attachmentStripView();
}

void ComposerAttachments::installCallbacks()
{
    // The panel may outlive this object by a turn of the event loop: every callback holds it
    // weakly.
    QPointer<ComposerAttachments> self(this);
    // Reports false once this object is gone, and otherwise whether the paste was taken.
    m_panel->onPaste = [self] { return self && self->handleAttachmentPaste(); };

    MovableBackgroundView *background = m_panel->backgroundView();
    // The panel surface accepts drops only while the preset chooser is ready, or when there is
    // none.
    background->canAcceptFileDrop = [self] { return self && self->isReady(); };
    background->onFileUrlsDropped = [self](const QList<QUrl> &urls) {
        if (!self)
            return;
        // A pill composer takes the files as attachments, and only when ready; an editor composer
        // writes their paths into the text, clearing the emphasis itself since appendAttachments
        // is not used there.
        if (!self->isEditorComposer()) {
            if (self->isReady())
                self->appendAttachments(urls);
            return;
        }
        self->clearAttachmentDropHighlight();
        self->insertPastedFilePaths(urls);
    };
    background->onDropTargetHighlighted = [self](bool highlighted) {
        if (self)
            self->setAttachmentDropTargetHighlighted(highlighted, AttachmentDropHighlightSource::PanelSurface);
    };

    AttachmentStripView *strip = attachmentStripView();
    // Without a strip only drops on the panel surface and pastes bring files in.
    if (!strip)
        return;
    strip->onFileUrlsDropped = [self](const QList<QUrl> &urls) {
        if (self)
            self->appendAttachments(urls);
    };
    // Strip and panel surface report their highlight separately; the source set keeps the emphasis
    // on while a drag passes from one to the other.
    strip->onDropTargetHighlighted = [self](bool highlighted) {
        if (self)
            self->setAttachmentDropTargetHighlighted(highlighted, AttachmentDropHighlightSource::AttachmentStrip);
    };
    strip->onRemoveAttachment = [self](const QUuid &id) {
        if (self)
            self->removeAttachment(id);
    };
}

bool ComposerAttachments::handleAttachmentPaste()
{
    // An editor composer takes pastes whether ready or not; a pill composer needs the chooser
    // ready.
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

    std::optional<ScratchAttachment> copy;
    try {
        copy = ScratchAttachmentImportStore::importImage(clipboard);
    } catch (const Error &error) {
        qCWarning(lcComposer, "The pasted image could not be kept: %s", error.what());
        copy.reset();
    }
    // A failed import, whether empty or thrown, beeps but still reports the paste as handled.
    if (!copy) {
        QApplication::beep();
        return true;
    }
    // Recorded as owned so that removal or discardManagedImportedAttachments deletes the copy; in
    // an editor composer the path goes into the text and the copy stays owned until discarded.
    m_ownedManagedAttachmentPaths.insert(copy->path);
    if (isEditorComposer()) {
        insertPromptSnippet(copy->path);
        return true;
    }
    m_attachments = ScratchAttachment::normalized(m_attachments + QList<ScratchAttachment>{*copy});
    updateAttachmentLayout();
    applySubmitButtonState();
    m_panel->textView()->setFocus(Qt::OtherFocusReason);
    return true;
}

void ComposerAttachments::appendAttachments(const QList<QUrl> &urls)
{
    // Pill mode: not an editor composer and the chooser ready.
    if (!isPillMode())
        return;
    QList<ScratchAttachment> candidates = attachmentsFor(urls);
    if (candidates.isEmpty())
        return;
    clearAttachmentDropHighlight();

    // With OpenCode, folders are dropped and counted: three items with two folders show an alert
    // about 2 folder attachments and append the one file.
    if (AppSettings::quickTaskCLIBackend() == QuickTaskCLIBackend::OpenCode) {
        const qsizetype before = candidates.size();
        candidates.removeIf([](const ScratchAttachment &attachment) { return attachment.isDirectory(); });
        if (candidates.size() != before)
            presentUnsupportedDirectoryAttachmentAlert(int(before - candidates.size()));
        if (candidates.isEmpty())
            return;
    }
    m_attachments = ScratchAttachment::normalized(m_attachments + candidates);
    updateAttachmentLayout();
    m_panel->textView()->setFocus(Qt::OtherFocusReason);
}

void ComposerAttachments::appendManagedCopies(const QList<ScratchAttachment> &copies)
{
    if (isEditorComposer() || copies.isEmpty())
        return;
    // Kept by standardized path, the form attachmentsFor also produces, so later removal and
    // discard can match them.
    for (const ScratchAttachment &copy : copies)
        m_ownedManagedAttachmentPaths.insert(ScratchAttachment::standardizedPath(copy.path));
    m_attachments = ScratchAttachment::normalized(m_attachments + copies);
    updateAttachmentLayout();
    applySubmitButtonState();
}

void ComposerAttachments::insertPastedFilePaths(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const ScratchAttachment &attachment : attachmentsFor(urls))
        paths << attachment.path;
    // Several files go in one path per line.
    if (!paths.isEmpty())
        insertPromptSnippet(paths.join(QLatin1Char('\n')));
}

void ComposerAttachments::insertPromptSnippet(const QString &snippet)
{
    if ((!isEditorComposer() && !isReady()) || snippet.isEmpty())
        return;
    ComposerTextView *textView = m_panel->textView();
    // A read-only view takes no text but still gets the focus.
    if (!textView->isReadOnly())
        textView->insertAtCaret(snippet);
    textView->setFocus(Qt::OtherFocusReason);
    Q_EMIT textInserted();
}

void ComposerAttachments::removeAttachment(const QUuid &id)
{
    if (!isPillMode())
        return;
    const auto found = std::find_if(m_attachments.cbegin(), m_attachments.cend(),
                                    [&](const ScratchAttachment &attachment) { return attachment.id == id; });
    if (found == m_attachments.cend())
        return;
    // Copied out first, because removeIf invalidates the iterator.
    const ScratchAttachment removed = *found;
    m_attachments.removeIf([&](const ScratchAttachment &attachment) { return attachment.id == id; });
    // Only copies this composer made are deleted; the user's own files never are.
    if (removed.isManagedCopy && m_ownedManagedAttachmentPaths.contains(removed.path)) {
        ScratchAttachmentImportStore::cleanup({removed});
        m_ownedManagedAttachmentPaths.remove(removed.path);
    }
    updateAttachmentLayout();
    applySubmitButtonState();
    m_panel->textView()->setFocus(Qt::OtherFocusReason);
}

void ComposerAttachments::discardManagedImportedAttachments()
{
    if (m_ownedManagedAttachmentPaths.isEmpty())
        return;
    QList<ScratchAttachment> copies;
    for (const QString &path : std::as_const(m_ownedManagedAttachmentPaths))
        copies.append({QUuid::createUuid(), ScratchAttachment::standardizedPath(path), true});
    ScratchAttachmentImportStore::cleanup(copies);
    // The discarded copies also leave the list, matched by path.
    m_attachments.removeIf([this](const ScratchAttachment &attachment) {
        return m_ownedManagedAttachmentPaths.contains(attachment.path);
    });
    m_ownedManagedAttachmentPaths.clear();
}

QList<ScratchAttachment> ComposerAttachments::unsupportedDirectoryAttachments() const
{
    // Only a pill composer on OpenCode can hold unsupported folders; otherwise the list is empty.
    if (isEditorComposer() || AppSettings::quickTaskCLIBackend() != QuickTaskCLIBackend::OpenCode)
        return {};
    QList<ScratchAttachment> folders;
    for (const ScratchAttachment &attachment : m_attachments) {
        if (attachment.isDirectory())
            folders.append(attachment);
    }
    return folders;
}

void ComposerAttachments::presentUnsupportedDirectoryAttachmentAlert(int count)
{
    // One alert at a time: further drops with folders show nothing until the open sheet finishes.
    if (m_isShowingUnsupportedDirectoryAttachmentAlert)
        return;
    m_isShowingUnsupportedDirectoryAttachmentAlert = true;
    const QString name = shortName(AppSettings::quickTaskCLIBackend());
    const QString noun = count == 1 ? QStringLiteral("folder attachment") : QStringLiteral("folder attachments");
    QMessageBox *alert =
        m_panel->presentSheet(name + QStringLiteral(" cannot use ") + noun + QLatin1Char('.'),
                              QStringLiteral("Remove folders or choose Codex or Claude. File attachments still work."));
    // Connected with this object as context, so the reset does not run after it is destroyed.
    connect(alert, &QMessageBox::finished, this, [this] { m_isShowingUnsupportedDirectoryAttachmentAlert = false; });
}

void ComposerAttachments::applySubmitButtonState()
{
    const QList<ScratchAttachment> folders = unsupportedDirectoryAttachments();
    QPushButton *submit = m_panel->submitButton();
    // On OpenCode with a folder attached, submit is disabled and the tooltip says why; with Codex
    // or Claude folders pass.
    submit->setEnabled(isReady() && folders.isEmpty());
    submit->setToolTip(folders.isEmpty() ? QStringLiteral("Submit")
                                         : shortName(AppSettings::quickTaskCLIBackend())
                               + QStringLiteral(" can use attached files, but not folders. Remove folder "
                                                "attachments or choose Codex or Claude."));
}

void ComposerAttachments::setAttachmentDropTargetHighlighted(bool highlighted, AttachmentDropHighlightSource source)
{
    if (highlighted)
        m_activeDropHighlightSources.insert(source);
    else
        m_activeDropHighlightSources.remove(source);
    // The emphasis stays on while any source still reports a drag over it.
    m_panel->decorationView()->setShowsDropTargetEmphasis(!m_activeDropHighlightSources.isEmpty());
}

void ComposerAttachments::clearAttachmentDropHighlight()
{
    // Used when files are taken in, so the emphasis does not linger whichever source reported the
    // drag.
    m_activeDropHighlightSources.clear();
    m_panel->decorationView()->setShowsDropTargetEmphasis(false);
}

void ComposerAttachments::updateAttachmentLayout()
{
    AttachmentStripView *strip = attachmentStripView();
    // While not ready, the strip is hidden with its drop zone off.
    if (strip && !isReady()) {
        strip->setShowsDropPlaceholder(false);
        strip->hide();
    } else if (strip) {
        const bool takesFolders = AppSettings::quickTaskCLIBackend() != QuickTaskCLIBackend::OpenCode;
        strip->setShowsDropPlaceholder(true);
        strip->setPlaceholderText(takesFolders ? QStringLiteral("Drop files or folders here")
                                               : QStringLiteral("Drop files here"));
        strip->setHighlightedPlaceholderText(takesFolders ? QStringLiteral("Drop to attach files or folders")
                                                          : QStringLiteral("Drop to attach files"));
        // Pills are rebuilt only when the list changed, because rebuilding deletes and recreates
        // every pill.
        if (strip->attachments != m_attachments) {
            strip->attachments = m_attachments;
            strip->rebuildPills();
        }
        strip->show();
    }
    // Emitted in every case, even without a strip, so the owner can resize the panel.
    Q_EMIT layoutChanged();
}

void ComposerAttachments::applyAvailability()
{
    // Emphasis cleared first, then the submit button and the strip updated for the new readiness.
    clearAttachmentDropHighlight();
    applySubmitButtonState();
    updateAttachmentLayout();
}

} // namespace lumora
