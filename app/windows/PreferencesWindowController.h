// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/DebugWindowFrameResponse.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <memory>
#include <optional>

class QWidget;

namespace lumora {

class PermissionsWindowController;
class PreferencesView;

// The Preferences window: sized on its first showing to the column it holds (within the
// screen), centred, and afterwards at the content size the user last gave it
// ("PreferencesWindowContentSize"); it owns the permissions window, created on first use.
// One per application, created on first use. Main thread.
class PreferencesWindowController final : public QObject {
    Q_OBJECT
public:
    static inline const QSize defaultContentSize{640, 440};
    static inline const QSize minimumContentSize{640, 360};

    explicit PreferencesWindowController(QObject *parent = nullptr);
    ~PreferencesWindowController() override;

    PreferencesView *preferencesView() const { return m_view; }
    QWidget *window() const;
    PermissionsWindowController *permissionsWindowController();

    // Refreshes the controls, sizes and shows the window and brings it to the front.
    void showPreferencesWindow();
    // Shows the window, then reports where it is (y-up screen space); nothing without a window.
    std::optional<DebugWindowFrameResponse> debugFrameResponse();

    // The stored content size when it is at least the minimum.
    static std::optional<QSize> savedContentSize();
    // The default size, made taller (up to the height of `visibleFrame`, less the title bar)
    // when the column needs it.
    QSize preferredInitialContentSize(QSize defaultSize, const std::optional<QRect> &visibleFrame);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::optional<QRect> initialVisibleFrame() const;
    // The height the window manager adds to the window (title bar, borders).
    int titleBarHeight() const;
    // The size made no taller than the screen has room for (never below the minimum).
    QSize fittedToScreen(QSize contentSize) const;
    void positionInitialWindowFrame(QSize contentSize);
    static void persist(QSize contentSize);

    QPointer<QWidget> m_window;
    PreferencesView *m_view = nullptr;
    std::unique_ptr<PermissionsWindowController> m_permissions;
    bool m_isApplyingContentSize = false;
    bool m_hasPresentedWindow = false;
    QTimer m_persistTimer; // a resize drag stores its size once, at its end
};

} // namespace lumora
