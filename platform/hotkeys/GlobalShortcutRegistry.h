// SPDX-License-Identifier: MIT
#pragma once

#include "platform/hotkeys/ShortcutName.h"

#include <QHash>
#include <QObject>

#include <functional>

namespace lumora {

class GlobalHotkeyBackend;
class UserDefaults;

// System-wide shortcuts by name: each registered name is grabbed with the combination that
// the shortcut store holds for it now, and grabbed again whenever the user records another.
class GlobalShortcutRegistry final : public QObject {
    Q_OBJECT
public:
    enum class State {
        NotRegistered,
        NoShortcut, // registered, but the name has no combination
        Active,
        InUse,       // another program holds the combination
        Unsupported, // the combination cannot be grabbed here
    };
    Q_ENUM(State)

    GlobalShortcutRegistry(GlobalHotkeyBackend &backend, UserDefaults &defaults, QObject *parent = nullptr);
    ~GlobalShortcutRegistry() override;

    // Registers the name; onKeyDown runs on the press, onKeyUp on the release (either may be
    // empty). Registering a name again replaces its handlers.
    void registerShortcut(const ShortcutName &name, std::function<void()> onKeyDown, std::function<void()> onKeyUp);
    void unregisterShortcut(const QString &rawName);
    State state(const QString &rawName) const;

Q_SIGNALS:
    void stateChanged(const QString &rawName, lumora::GlobalShortcutRegistry::State state);

private:
    struct Entry {
        ShortcutName name;
        quint32 id = 0;
        std::function<void()> onKeyDown;
        std::function<void()> onKeyUp;
        State state = State::NotRegistered;
    };

    void apply(Entry &entry);
    void settingChanged(const QString &key);
    Entry *entryForId(quint32 id);

    GlobalHotkeyBackend &m_backend;
    UserDefaults &m_defaults;
    QHash<QString, Entry> m_entries;
    quint32 m_nextId = 1;
};

} // namespace lumora
