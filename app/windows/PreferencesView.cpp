// SPDX-License-Identifier: MIT
#include "windows/PreferencesView.h"

#include "windows/EditorIntegrationManager.h"
#include "windows/PermissionCenter.h"
#include "windows/PopUpItems.h"
#include "windows/QuickTaskPresetEditorView.h"
#include "windows/WindowStyle.h"

#include "agents/AppSettings.h"
#include "common/AppMetadata.h"
#include "common/ShortcutNames.h"
#include "platform/hotkeys/ShortcutRecorder.h"

#include "lumora/Async.h"
#include "lumora/UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace lumora {

namespace {

// UserDefaults key for dismissing the editor set-up prompt. The Show button writes false to it,
// and refreshEditorSetupPromptControls reads it with false as the default when it is absent.
const QString promptSuppressedKey = QStringLiteral("EditorIntegrationPromptSuppressed");

QLabel *sectionTitle(const QString &text)
{
    return WindowStyle::label(text, 13, QFont::Medium);
}

QLabel *detailText(const QString &text)
{
    return WindowStyle::wrappingLabel(text, 11);
}

// A text on the left and its control on the right.
QHBoxLayout *controlRow(QWidget *text, QWidget *control, int spacing = 16)
{
    // The text gets stretch 1 and the control gets 0, so the text takes all spare width and the
    // control keeps its own size at the right edge.
    auto *row = new QHBoxLayout;
    row->setSpacing(spacing);
    row->addWidget(text, 1, Qt::AlignVCenter);
    row->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

QVBoxLayout *stacked(QWidget *top, QWidget *bottom, int spacing = 8)
{
    auto *stack = new QVBoxLayout;
    stack->setSpacing(spacing);
    stack->addWidget(top);
    stack->addWidget(bottom);
    return stack;
}

QWidget *wrap(QLayout *layout)
{
    auto *widget = new QWidget;
    // Zeroing the margins lets the wrapped layout line up with the column's other items instead of
    // sitting inside the default inset.
    layout->setContentsMargins(0, 0, 0, 0);
    widget->setLayout(layout);
    return widget;
}

QString versionText()
{
    // Falls back from the short version to the build version, then to "0.0.0". For example, with
    // no short version and a build version of "42", the label reads "Version 42".
    const auto version =
        AppMetadata::string(QStringLiteral("CFBundleShortVersionString"))
            .value_or(AppMetadata::string(QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("0.0.0")));
    return QStringLiteral("Version ") + version;
}

} // namespace

PreferencesView::PreferencesView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PreferencesView"));
    // The column must exist before the scroll area adopts it. A resizable widget with no
    // horizontal bar keeps the column at the viewport's width, so the wrapping labels wrap instead
    // of widening the page.
    m_column = buildColumn();
    m_scrollArea = new QScrollArea;
    m_scrollArea->setObjectName(QStringLiteral("preferencesScroll"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidget(m_column);

    auto *layout = new QVBoxLayout(this);
    // The footer sits below the scroll area: 14 pixels, a separator inset 22 on each side, 14
    // more, then the hints and Close, with 22 left below.
    layout->setContentsMargins(0, 0, 0, 22);
    layout->setSpacing(0);
    layout->addWidget(m_scrollArea, 1);
    layout->addSpacing(14);
    auto *footerSeparator = new QHBoxLayout;
    footerSeparator->setContentsMargins(22, 0, 22, 0);
    footerSeparator->addWidget(WindowStyle::separator());
    layout->addLayout(footerSeparator);
    layout->addSpacing(14);
    layout->addWidget(buildFooter());
    // This must run after both builders, because the tab chain names controls made in buildColumn
    // and the Close button made in buildFooter.
    orderTabStops();

    // Each edit in the preset editor is stored at once; nothing waits for the window to close.
    m_presetEditor->onSettingsChanged = [](const QuickTaskPresetSettings &settings) {
        AppSettings::setQuickTaskPresetSettings(settings);
    };
    // The backend is refreshed first, because the voice model lists are read from the stored
    // backend.
    refreshQuickTaskBackend();
    refreshVoicePromptRewriteModel();
    refreshEditorSetupPromptControls();
    // Each time the application becomes active, every section is read again from the stored
    // settings.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationDidBecomeActive();
    });
}

PreferencesView::~PreferencesView() = default;

QWidget *PreferencesView::buildColumn()
{
    auto *title = WindowStyle::label(AppMetadata::displayName(), 20, QFont::DemiBold);
    auto *version = WindowStyle::label(versionText(), 11, QFont::Normal, WindowStyle::Tone::Secondary);
    version->setObjectName(QStringLiteral("versionField"));
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    titleRow->addWidget(title, 1, Qt::AlignBaseline);
    titleRow->addWidget(version, 0, Qt::AlignBaseline);

    auto *description = WindowStyle::wrappingLabel(
        QStringLiteral("Configure the global quick-task shortcut and the local shortcuts used inside the composer."),
        12);
    // The recorder reads and writes the shortcut under this name in the standard defaults.
    m_shortcutRecorder = new ShortcutRecorder(ShortcutNames::openScratchComposer(), UserDefaults::standard());
    m_shortcutRecorder->setObjectName(QStringLiteral("quickTaskShortcutRecorder"));
    auto *quickTasks =
        wrap(stacked(sectionTitle(QStringLiteral("Quick Tasks")),
                     detailText(QStringLiteral("Shows the floating quick-task panel and focuses the editor."))));

    m_backendPopUp = new PopUpButton;
    m_backendPopUp->setObjectName(QStringLiteral("backendPopUp"));
    m_backendPopUp->setMinimumWidth(150);
    m_backendPopUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // These boxes connect activated, which Qt emits only on a user choice. The clear, addItem and
    // select calls made during refreshes therefore do not call the handlers again and start a
    // loop.
    connect(m_backendPopUp, &QComboBox::activated, this, &PreferencesView::quickTaskBackendChanged);

    m_presetEditor = new QuickTaskPresetEditorView;

    m_voiceShortcutRecorder = new ShortcutRecorder(ShortcutNames::toggleVoicePrompt(), UserDefaults::standard());
    m_voiceShortcutRecorder->setObjectName(QStringLiteral("voiceShortcutRecorder"));
    m_voiceModelPopUp = new PopUpButton;
    m_voiceModelPopUp->setObjectName(QStringLiteral("voiceModelPopUp"));
    m_voiceModelPopUp->setMinimumWidth(180);
    connect(m_voiceModelPopUp, &QComboBox::activated, this, &PreferencesView::voicePromptModelChanged);
    m_voiceThinkingPopUp = new PopUpButton;
    m_voiceThinkingPopUp->setObjectName(QStringLiteral("voiceThinkingPopUp"));
    m_voiceThinkingPopUp->setFixedWidth(110);
    connect(m_voiceThinkingPopUp, &QComboBox::activated, this, &PreferencesView::voicePromptThinkingChanged);
    auto *voicePair = new QHBoxLayout;
    voicePair->setSpacing(10);
    voicePair->addWidget(m_voiceModelPopUp);
    voicePair->addWidget(m_voiceThinkingPopUp);

    m_notificationsToggle = new QCheckBox(QStringLiteral("Notifications"));
    m_notificationsToggle->setObjectName(QStringLiteral("notificationsToggle"));
    // The toggle's state is read once here. After that, each toggle writes the setting straight
    // away.
    m_notificationsToggle->setChecked(AppSettings::areCompletionNotificationsEnabled());
    connect(m_notificationsToggle, &QCheckBox::toggled, this,
            [](bool on) { UserDefaults::standard().setValue(AppSettings::Keys::completionNotificationsEnabled, on); });
    m_editorSetupDetail =
        detailText(QStringLiteral("The editor setup prompt is already enabled when setup needs attention."));
    m_editorSetupDetail->setObjectName(QStringLiteral("editorSetupDetail"));
    m_editorSetupButton = WindowStyle::smallButton(QStringLiteral("Show Editor Setup…"));
    m_editorSetupButton->setObjectName(QStringLiteral("editorSetupButton"));
    // Clears the dismissal, shows the prompt, then refreshes so the text and button reflect the
    // cleared setting.
    connect(m_editorSetupButton, &QPushButton::clicked, this, [this] {
        UserDefaults::standard().setValue(promptSuppressedKey, false);
        if (onShowEditorIntegrationPrompt)
            onShowEditorIntegrationPrompt();
        refreshEditorSetupPromptControls();
    });
    auto *notifications = new QVBoxLayout;
    notifications->setSpacing(8);
    notifications->addWidget(m_notificationsToggle);
    notifications->addWidget(detailText(QStringLiteral("For finished quick tasks, with a short response preview.")));
    notifications->addLayout(controlRow(m_editorSetupDetail, m_editorSetupButton, 12));

    m_permissionsTitle = sectionTitle(QStringLiteral("Permissions"));
    m_permissionsTitle->setObjectName(QStringLiteral("permissionsTitle"));
    m_permissionsDetail =
        detailText(QStringLiteral("Review the services Lumora relies on and the access states the desktop manages."));
    m_permissionsDetail->setObjectName(QStringLiteral("permissionsDetail"));
    m_permissionsButton = WindowStyle::smallButton(QStringLiteral("Review…"));
    m_permissionsButton->setObjectName(QStringLiteral("permissionsButton"));
    connect(m_permissionsButton, &QPushButton::clicked, this, [this] {
        if (onOpenPermissions)
            onOpenPermissions();
    });

    auto *column = new QVBoxLayout;
    column->setContentsMargins(22, 22, 22, 18);
    column->setSpacing(0);
    // A generic lambda that adds the gap and then the item. The if constexpr picks addLayout or
    // addWidget from the pointer's type at compile time, so one helper takes both layouts and
    // widgets.
    const auto add = [column](int gap, auto *item) {
        column->addSpacing(gap);
        if constexpr (std::is_base_of_v<QLayout, std::remove_pointer_t<decltype(item)>>)
            column->addLayout(item);
        else
            column->addWidget(item);
    };
    column->addLayout(titleRow);
    add(6, description);
    add(20, controlRow(quickTasks, m_shortcutRecorder));
    add(10, controlRow(detailText(QStringLiteral("Backend for quick tasks and voice drafting.")), m_backendPopUp));
    add(14, WindowStyle::separator());
    add(16, sectionTitle(QStringLiteral("Model Presets")));
    add(8,
        detailText(QStringLiteral(
            "Quick tasks only. Row order drives the popup menu, and each row can record its own shortcut.")));
    add(12, m_presetEditor);
    add(16, WindowStyle::separator());
    add(16, sectionTitle(QStringLiteral("Voice Drafting")));
    add(8, detailText(QStringLiteral("Audio stays on this computer. Only the transcript goes to the drafting model.")));
    add(10,
        controlRow(detailText(QStringLiteral("Start or stop microphone capture while a composer is visible.")),
                   m_voiceShortcutRecorder));
    add(10,
        controlRow(detailText(QStringLiteral("Model and reasoning for drafting. It does not run the prompt.")),
                   wrap(voicePair)));
    add(14, WindowStyle::separator());
    add(14, notifications);
    add(14, WindowStyle::separator());
    add(14, controlRow(wrap(stacked(m_permissionsTitle, m_permissionsDetail)), m_permissionsButton));
    // The stretch keeps the sections at the top when the viewport is taller than the column.
    column->addStretch(1);
    auto *widget = new QWidget;
    widget->setObjectName(QStringLiteral("preferencesColumn"));
    widget->setLayout(column);
    return widget;
}

QWidget *PreferencesView::buildFooter()
{
    auto *hints = new QVBoxLayout;
    hints->setSpacing(6);
    for (const QString &hint :
         {QStringLiteral("Use your CLI's external-editor flow to open the editor panel."),
          QStringLiteral("Paste screenshots or copied files to attach them."),
          QStringLiteral("Drop files below the editor to attach, or onto the editor to insert paths.")}) {
        auto *label = WindowStyle::wrappingLabel(hint, 11);
        label->setObjectName(QStringLiteral("hint"));
        // As tall as its lines at the footer's width: its own guess of its height is made for a
        // narrower width, which leaves blank lines between the hints.
        QSizePolicy policy = label->sizePolicy();
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
        hints->addWidget(label);
    }
    auto *left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(WindowStyle::label(QStringLiteral("Hints"), 13, QFont::DemiBold));
    left->addLayout(hints);
    m_closeButton = new QPushButton(QStringLiteral("Close"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    // Not auto-default, so taking the focus does not make it a default button that Enter would
    // press.
    m_closeButton->setAutoDefault(false);
    // Closes the top-level window that holds this view, not just the view.
    connect(m_closeButton, &QPushButton::clicked, this, [this] { window()->close(); });
    auto *footer = new QHBoxLayout;
    footer->setSpacing(20);
    footer->addLayout(left, 1);
    footer->addWidget(m_closeButton, 0, Qt::AlignBottom);
    QWidget *widget = wrap(footer);
    // These margins are set after wrap, which zeroes them; set in the other order they would be
    // lost.
    footer->setContentsMargins(22, 0, 22, 0);
    return widget;
}

void PreferencesView::orderTabStops()
{
    // The page is read top to bottom, and so is it walked with Tab, from Close (which has the
    // focus at first) to the first control and on down to Close again. The scroll area is no
    // stop of its own (it would show no focus); it follows the focus to keep it in view.
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    // Tab from Close comes back to the top of the page, which has to scroll into view too.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Only widgets inside the column are scrolled to. Close lives in the footer, outside the
        // scroll area, so focusing it leaves the scroll position alone.
        if (now && m_column->isAncestorOf(now))
            m_scrollArea->ensureWidgetVisible(now);
    });
    const QList<QWidget *> stops = {m_shortcutRecorder,
                                    m_backendPopUp,
                                    m_presetEditor->list(),
                                    m_presetEditor->addButton(),
                                    m_presetEditor->removeButton(),
                                    m_presetEditor->shortcutRecorder(),
                                    m_presetEditor->modelPopUp(),
                                    m_presetEditor->reasoningPopUp(),
                                    m_voiceShortcutRecorder,
                                    m_voiceModelPopUp,
                                    m_voiceThinkingPopUp,
                                    m_notificationsToggle,
                                    m_editorSetupButton,
                                    m_permissionsButton,
                                    m_closeButton};
    // Links each of the 15 stops to the next in the list, giving 14 setTabOrder calls in page
    // order.
    for (int i = 1; i < stops.size(); ++i)
        setTabOrder(stops.at(i - 1), stops.at(i));
}

void PreferencesView::focusCloseButton()
{
    // Close, not a recorder: a stray Backspace or Delete would clear a shortcut at once.
    m_closeButton->setFocus(Qt::TabFocusReason);
    // The style draws a control's focus only once the keyboard has moved it; the window opens
    // for keyboard use too, so Close shows the focus at once.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
}

// ---- backend --------------------------------------------------------------------------------

QString
PreferencesView::quickTaskBackendMenuTitle(QuickTaskCLIBackend backend,
                                           const std::optional<QuickTaskCLIInstallationAvailability> &availability)
{
    // Any backend other than Codex and Claude is titled OpenCode.
    const QString name = backend == QuickTaskCLIBackend::Codex ? QStringLiteral("Codex")
        : backend == QuickTaskCLIBackend::Claude               ? QStringLiteral("Claude")
                                                               : QStringLiteral("OpenCode");
    // For example, Claude with no entry in the map reads "Claude - checking…". An available
    // install reports its version, as in "Claude - 1.2".
    if (!availability)
        return name + QStringLiteral(" - checking…");
    if (!availability->isAvailable())
        return name + QStringLiteral(" - not available");
    return name + QStringLiteral(" - ") + availability->version();
}

void PreferencesView::applyQuickTaskBackendMenuItems(
    QuickTaskCLIBackend selected, const QMap<QuickTaskCLIBackend, QuickTaskCLIInstallationAvailability> &availabilities)
{
    // The items are rebuilt from scratch, one per backend in allQuickTaskCLIBackends order, each
    // holding the backend's raw value as its data.
    m_backendPopUp->clear();
    // The box's own model is used to disable single items, which the QComboBox interface cannot do
    // by itself.
    auto *model = qobject_cast<QStandardItemModel *>(m_backendPopUp->model());
    for (const QuickTaskCLIBackend backend : allQuickTaskCLIBackends()) {
        const auto found = availabilities.constFind(backend);
        const auto availability = found == availabilities.constEnd()
            ? std::nullopt
            : std::optional<QuickTaskCLIInstallationAvailability>(*found);
        m_backendPopUp->addItem(quickTaskBackendMenuTitle(backend, availability), rawValue(backend));
        // An item is enabled only when its availability is known and available. With the empty map
        // passed on the first call, every item starts disabled.
        model->item(m_backendPopUp->count() - 1)->setEnabled(availability && availability->isAvailable());
    }
    // The stored backend shows even when it cannot be chosen now.
    if (PopUpItems::select(m_backendPopUp, rawValue(selected)))
        return;
    // When the stored backend is not listed, the first enabled item is chosen. If none is enabled,
    // the index stays at -1, as select left it.
    for (int i = 0; i < m_backendPopUp->count(); ++i) {
        if (model->item(i)->isEnabled()) {
            m_backendPopUp->setCurrentIndex(i);
            return;
        }
    }
}

void PreferencesView::refreshQuickTaskBackend()
{
    // Whether a valid backend was stored decides which resolver runs once the check answers.
    const bool validStored = AppSettings::hasValidStoredQuickTaskCLIBackend();
    const QuickTaskCLIBackend selected = AppSettings::quickTaskCLIBackend();
    // The menu shows at once with an empty map, so every title reads "checking…" and every item is
    // disabled until the check answers.
    applyQuickTaskBackendMenuItems(selected, {});
    // Numbering this check lets the callback tell whether it is still the latest one.
    const quint64 check = ++m_availabilityCheck;
    async::andThen(
        TaskCLIExecutableLocator::checkInstallationsInBackground(), this,
        [this, check, selected, validStored](const TaskCLIExecutableLocator::AvailabilityMap &availabilities) {
        // The answer is dropped when a newer check has started or the stored backend changed while
        // this one ran.
        if (check != m_availabilityCheck || AppSettings::quickTaskCLIBackend() != selected)
            return;
        const QuickTaskCLIBackend resolved = validStored
            ? TaskCLIExecutableLocator::resolvedBackend(selected, availabilities)
            : TaskCLIExecutableLocator::resolvedInitialBackend(selected, availabilities);
        // The stored backend stands, so the menu is rebuilt with the real availabilities and the
        // signal tells listeners the check is done.
        if (resolved == selected) {
            applyQuickTaskBackendMenuItems(selected, availabilities);
            Q_EMIT backendAvailabilityApplied();
            return;
        }
        // The resolver picked another backend, so it is stored. The whole backend refresh then
        // runs again and starts a new numbered check, and the voice model and presets, which
        // depend on the backend, are reread as well.
        AppSettings::setQuickTaskCLIBackend(resolved);
        refreshQuickTaskBackend();
        refreshVoicePromptRewriteModel();
        refreshPresets();
        });
}

void PreferencesView::quickTaskBackendChanged()
{
    // No selection, or a raw value that names no backend, stores nothing.
    const auto chosen = PopUpItems::selectedIdentifier(m_backendPopUp);
    const auto backend = chosen ? quickTaskCLIBackendFromRawValue(*chosen) : std::nullopt;
    if (!backend)
        return;
    // After storing, the menu, the voice lists and the presets are all rebuilt, because each is
    // derived from the backend.
    AppSettings::setQuickTaskCLIBackend(*backend);
    refreshQuickTaskBackend();
    refreshVoicePromptRewriteModel();
    refreshPresets();
}

void PreferencesView::refreshPresets()
{
    // The editor is filled again from the stored preset settings, which may have changed with the
    // backend.
    m_presetEditor->refresh(AppSettings::quickTaskPresetSettings());
}

// ---- voice drafting -------------------------------------------------------------------------

void PreferencesView::refreshVoicePromptRewriteModel()
{
    // Both the model list and the preset options are computed for the stored backend.
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    const QList<QuickTaskModelCatalog::Model> models = QuickTaskModelCatalog::availableModels(backend);
    const QList<QuickTaskPresetModelOption> options = QuickTaskModelCatalog::presetModelOptions(backend, models);
    const std::optional<QString> stored = AppSettings::voicePromptRewriteModelIdentifier();
    const QuickTaskPreset preset = AppSettings::voicePromptRewritePreset();
    m_voiceModelPopUp->clear();
    m_voiceThinkingPopUp->clear();

    // OpenCode lists only options with an identifier. A stored model that is not listed is added
    // as a custom item so it still shows: a stored "Foo/Bar" becomes the title "custom (foo/bar)"
    // with the data "Foo/Bar".
    if (backend == QuickTaskCLIBackend::OpenCode) {
        QList<QuickTaskPresetModelOption> items;
        for (const QuickTaskPresetModelOption &option : options) {
            if (!option.identifier.isEmpty())
                items.append(option);
        }
        const bool storedListed = stored && std::any_of(items.cbegin(), items.cend(), [&](const auto &option) {
                                      return option.identifier == *stored;
                                  });
        if (stored && !stored->isEmpty() && !storedListed)
            items.append({*stored, QStringLiteral("custom (") + stored->toLower() + QLatin1Char(')')});
        // Index 0 has no data; voicePromptModelChanged treats index 0 as "nothing stored".
        m_voiceModelPopUp->addItem(QStringLiteral("Default"));
        for (const QuickTaskPresetModelOption &item : items)
            m_voiceModelPopUp->addItem(item.title, item.identifier);
        // With nothing stored, or a stored identifier that is not listed, the first item is
        // selected.
        if (!stored || !PopUpItems::select(m_voiceModelPopUp, *stored))
            m_voiceModelPopUp->setCurrentIndex(0);
        m_voiceModelPopUp->setEnabled(true);
        // If the stored effort is not in the list, select leaves the thinking box with no item
        // selected.
        PopUpItems::fillEfforts(m_voiceThinkingPopUp, openCodeReasoningEfforts(), false);
        PopUpItems::select(m_voiceThinkingPopUp, preset.reasoningEffort);
        m_voiceThinkingPopUp->setEnabled(true);
        return;
    }
    // Outside OpenCode, a backend with no model options gets one disabled "Unavailable" item. The
    // thinking box stays empty and disabled, since it was cleared above.
    if (options.isEmpty()) {
        m_voiceModelPopUp->addItem(QStringLiteral("Unavailable"));
        m_voiceModelPopUp->setCurrentIndex(0);
        m_voiceModelPopUp->setEnabled(false);
        m_voiceThinkingPopUp->setEnabled(false);
        return;
    }
    // The first item names the default voice-draft model in lowercase: "Model-A" gives "Latest
    // (Model-A)" lowered to "Latest (model-a)". A configured preset with no model gives "Latest
    // (default)", and an unconfigured one gives plain "Latest".
    const QuickTaskPreset first =
        QuickTaskPreset::defaultPreset(QuickTaskPreset::DefaultProfile::VoiceDraft, models, backend);
    m_voiceModelPopUp->addItem(first.isConfigured() ? QStringLiteral("Latest (")
                                       + (first.model.isEmpty() ? QStringLiteral("default") : first.model.toLower())
                                       + QLatin1Char(')')
                                                    : QStringLiteral("Latest"));
    for (const QuickTaskPresetModelOption &option : options)
        m_voiceModelPopUp->addItem(option.title, option.identifier);
    if (!stored || !PopUpItems::select(m_voiceModelPopUp, *stored))
        m_voiceModelPopUp->setCurrentIndex(0);
    m_voiceModelPopUp->setEnabled(true);
    // The efforts come from the model the preset resolves to. If none resolves, the thinking box
    // is left cleared and disabled.
    const auto model = preset.resolvedModel(models);
    if (!model) {
        m_voiceThinkingPopUp->setEnabled(false);
        return;
    }
    PopUpItems::fillEfforts(m_voiceThinkingPopUp, model->supportedReasoningLevels, false);
    PopUpItems::select(m_voiceThinkingPopUp, preset.reasoningEffort);
    m_voiceThinkingPopUp->setEnabled(true);
}

void PreferencesView::voicePromptModelChanged()
{
    // Index 0 (Default or Latest) and -1 (nothing selected) both clear the stored identifier.
    if (m_voiceModelPopUp->currentIndex() <= 0)
        AppSettings::setVoicePromptRewriteModelIdentifier(std::nullopt);
    else
        AppSettings::setVoicePromptRewriteModelIdentifier(PopUpItems::selectedIdentifier(m_voiceModelPopUp));
    // Rebuilding after each change makes the thinking list follow the newly chosen model's
    // reasoning levels.
    refreshVoicePromptRewriteModel();
}

void PreferencesView::voicePromptThinkingChanged()
{
    // With no thinking item selected, nullopt is what gets stored.
    AppSettings::setVoicePromptRewriteReasoningEffort(PopUpItems::selectedIdentifier(m_voiceThinkingPopUp));
    refreshVoicePromptRewriteModel();
}

// ---- editor set-up and permissions ----------------------------------------------------------

void PreferencesView::refreshEditorSetupPromptControls()
{
    // An absent key counts as not dismissed.
    const bool suppressed = UserDefaults::standard().boolean(promptSuppressedKey).value_or(false);
    const auto status = EditorIntegrationManager::status();
    QString text;
    bool enabled = false;
    // The checks run in order: unknown status, installed, then configured elsewhere. The dismissal
    // is consulted only after those, so the button is enabled only when setup is neither in place
    // nor configured elsewhere and the prompt has been dismissed.
    if (!status) {
        text = QStringLiteral("Editor setup status is unavailable right now.");
    } else if (status->kind == EditorIntegrationStatus::Kind::Installed) {
        text = QStringLiteral("Editor setup is already in place.");
    } else if (status->kind == EditorIntegrationStatus::Kind::ConfiguredElsewhere) {
        text = QStringLiteral("Another editor is already configured for prompt editing.");
    } else if (suppressed) {
        text = QStringLiteral("The editor setup prompt is currently dismissed forever.");
        enabled = true;
    } else {
        text = QStringLiteral("The editor setup prompt is already enabled when setup needs attention.");
    }
    m_editorSetupDetail->setText(text);
    m_editorSetupButton->setEnabled(enabled);
}

void PreferencesView::refreshPermissionSummary()
{
    // The labels change only when the fetch completes, and the signal follows the update.
    async::andThen(PermissionCenter::fetchSummary(), this, [this](const PermissionSummary &summary) {
        m_permissionsTitle->setText(summary.title());
        m_permissionsDetail->setText(summary.detail());
        Q_EMIT permissionSummaryRefreshed();
    });
}

void PreferencesView::applicationDidBecomeActive()
{
    // The backend is refreshed before the voice model and the presets, which read it.
    refreshPermissionSummary();
    refreshQuickTaskBackend();
    refreshVoicePromptRewriteModel();
    refreshPresets();
    refreshEditorSetupPromptControls();
}

// ---- geometry -------------------------------------------------------------------------------

int PreferencesView::columnHeight() const
{
    // Wrapping texts are as tall as the column's width makes them.
    const int width = m_scrollArea->viewport()->width();
    // Falls back to the size hint when the column has no height-for-width, or when that height is
    // not positive.
    const int forWidth = m_column->hasHeightForWidth() ? m_column->heightForWidth(width) : -1;
    return forWidth > 0 ? forWidth : m_column->sizeHint().height();
}

int PreferencesView::chromeHeight() const
{
    // Clamped at 0 so a scroll area taller than the view, during a resize, never gives a negative
    // value.
    return std::max(0, height() - m_scrollArea->height());
}

int PreferencesView::additionalHeightNeededToAvoidScrolling()
{
    // For example, a 900-pixel column in a 700-pixel viewport needs 200 more, and a 600-pixel
    // column needs 0.
    return std::max(0, columnHeight() - m_scrollArea->viewport()->height());
}

void PreferencesView::scrollToTop()
{
    // Setting the bar's value to 0 moves the view back to the top.
    m_scrollArea->verticalScrollBar()->setValue(0);
}

} // namespace lumora
