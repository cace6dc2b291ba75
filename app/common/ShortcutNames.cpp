// SPDX-License-Identifier: MIT
#include "common/ShortcutNames.h"

namespace lumora::ShortcutNames {

namespace {

ShortcutName presetName(int number)
{
    // The digit keys are consecutive in Qt::Key, so 3 gives Qt::Key_3 and the name
    // "quickTaskPreset3". It is called only with 1 to 9.
    return {QStringLiteral("quickTaskPreset%1").arg(number),
            QKeyCombination(Qt::ControlModifier, Qt::Key(Qt::Key_0 + number))};
}

} // namespace

const ShortcutName &openScratchComposer()
{
    // With nullopt, the shortcut has no default combination; only a combination the user sets
    // applies.
    static const ShortcutName name{QStringLiteral("openScratchComposer"), std::nullopt};
    return name;
}

const ShortcutName &toggleVoicePrompt()
{
    // The default combination is Ctrl+R.
    static const ShortcutName name{QStringLiteral("toggleVoicePrompt"),
                                   QKeyCombination(Qt::ControlModifier, Qt::Key_R)};
    return name;
}

// The macro defines quickTaskPresetN, whose ShortcutName is built on its first call and then
// returned by reference.
#define LUMORA_PRESET_NAME(number)                                                                                     \
    const ShortcutName &quickTaskPreset##number()                                                                      \
    {                                                                                                                  \
        static const ShortcutName name = presetName(number);                                                           \
        return name;                                                                                                   \
    }
// There are nine expansions, one for each of quickTaskPreset1 to quickTaskPreset9 declared in the
// header.
LUMORA_PRESET_NAME(1)
LUMORA_PRESET_NAME(2)
LUMORA_PRESET_NAME(3)
LUMORA_PRESET_NAME(4)
LUMORA_PRESET_NAME(5)
LUMORA_PRESET_NAME(6)
LUMORA_PRESET_NAME(7)
LUMORA_PRESET_NAME(8)
LUMORA_PRESET_NAME(9)
#undef LUMORA_PRESET_NAME

const QList<ShortcutName> &quickTaskPresetSelectionNames()
{
    // The list holds copies of the nine names in preset order, so entry 0 is preset 1 (Ctrl+1) and
    // entry 8 is preset 9 (Ctrl+9).
    static const QList<ShortcutName> names{quickTaskPreset1(), quickTaskPreset2(), quickTaskPreset3(),
                                           quickTaskPreset4(), quickTaskPreset5(), quickTaskPreset6(),
                                           quickTaskPreset7(), quickTaskPreset8(), quickTaskPreset9()};
    return names;
}

} // namespace lumora::ShortcutNames
