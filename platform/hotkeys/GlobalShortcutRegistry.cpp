// SPDX-License-Identifier: MIT
#include "platform/hotkeys/GlobalShortcutRegistry.h"

#include "lumora/UserDefaults.h"
#include "platform/hotkeys/GlobalHotkeyBackend.h"
#include "platform/hotkeys/ShortcutStore.h"

namespace lumora {

GlobalShortcutRegistry::GlobalShortcutRegistry(GlobalHotkeyBackend &backend, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_backend(backend), m_defaults(defaults)
{
    // Every change to the defaults arrives here; settingChanged() keeps only the shortcut keys.
    connect(&m_defaults, &UserDefaults::changed, this, &GlobalShortcutRegistry::settingChanged);
    // The entry is looked up on each press, so replaced handlers take effect at once; an id that
    // has been unregistered finds nothing and is ignored.
    connect(&m_backend, &GlobalHotkeyBackend::keyDown, this, [this](quint32 id) {
        if (Entry *entry = entryForId(id); entry && entry->onKeyDown)
            entry->onKeyDown();
    });
    connect(&m_backend, &GlobalHotkeyBackend::keyUp, this, [this](quint32 id) {
        if (Entry *entry = entryForId(id); entry && entry->onKeyUp)
            entry->onKeyUp();
    });
}

GlobalShortcutRegistry::~GlobalShortcutRegistry()
{
    // Every remaining grab is released, so the backend holds no grabs whose handlers have gone.
    for (const Entry &entry : std::as_const(m_entries))
        m_backend.ungrab(entry.id);
}

void GlobalShortcutRegistry::registerShortcut(const ShortcutName &name, std::function<void()> onKeyDown,
                                              std::function<void()> onKeyUp)
{
    // operator[] inserts a fresh entry with id 0 for a new name. Ids start at 1, so 0 marks a new
    // entry: the first name gets 1, the second 2, and registering the first again keeps 1.
    Entry &entry = m_entries[name.rawName];
    if (entry.id == 0)
        entry.id = m_nextId++;
    entry.name = name;
    entry.onKeyDown = std::move(onKeyDown);
    entry.onKeyUp = std::move(onKeyUp);
    // Grabs at once and emits stateChanged, even when the state does not change.
    apply(entry);
}

void GlobalShortcutRegistry::unregisterShortcut(const QString &rawName)
{
    const auto it = m_entries.find(rawName);
    if (it == m_entries.end())
        return;
    // Released before erasing. Ids are never reused, because m_nextId only grows.
    m_backend.ungrab(it->id);
    m_entries.erase(it);
    Q_EMIT stateChanged(rawName, State::NotRegistered);
}

GlobalShortcutRegistry::State GlobalShortcutRegistry::state(const QString &rawName) const
{
    const auto it = m_entries.constFind(rawName);
    return it == m_entries.cend() ? State::NotRegistered : it->state;
}

void GlobalShortcutRegistry::apply(Entry &entry)
{
    // Released first, so a name whose combination has been cleared stops holding its old key.
    m_backend.ungrab(entry.id);
    State state = State::NoShortcut;
    // The store is read fresh on each apply, so the grab always uses the current setting.
    if (const auto combination = ShortcutStore(m_defaults).shortcut(entry.name)) {
        switch (m_backend.grab(entry.id, *combination)) {
        case GlobalHotkeyBackend::GrabResult::Grabbed: state = State::Active; break;
        case GlobalHotkeyBackend::GrabResult::InUse: state = State::InUse; break;
        case GlobalHotkeyBackend::GrabResult::Unsupported: state = State::Unsupported; break;
        }
    }
    entry.state = state;
    Q_EMIT stateChanged(entry.name.rawName, state);
}

void GlobalShortcutRegistry::settingChanged(const QString &key)
{
    // Keys that are not shortcut settings give nothing, and a shortcut setting for a name that is
    // not registered is ignored.
    const auto rawName = ShortcutStore::rawNameFromStorageKey(key);
    if (!rawName)
        return;
    const auto it = m_entries.find(*rawName);
    if (it != m_entries.end())
        apply(*it);
}

GlobalShortcutRegistry::Entry *GlobalShortcutRegistry::entryForId(quint32 id)
{
    // A linear search over all entries; ids are unique because each new entry takes the next
    // m_nextId.
    for (Entry &entry : m_entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

} // namespace lumora
