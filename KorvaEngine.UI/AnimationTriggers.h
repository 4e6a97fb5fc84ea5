/*
 * Holds four replaceable strings, one per state, which Construct fills with defaults. The
 * accessors read and write the fields directly, so a change takes effect without notifying anyone.
 */
#pragma once

// KorvaEngine.UI.AnimationTriggers: the animator trigger names of a selectable's four states.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct AnimationTriggers : BrannocObject
{
    // Registration exposes these fields by offset, so script code and native code share the same
    // storage.
    BrannocString* m_NormalTrigger;
    BrannocString* m_HighlightedTrigger;
    BrannocString* m_PressedTrigger;
    BrannocString* m_DisabledTrigger;

    static BrannocClass* s_Class;
    // Construct turns these into runtime strings; changing one affects objects constructed
    // afterwards, not existing ones.
    static constexpr const char* kDefaultNormal = "Normal";
    static constexpr const char* kDefaultHighlighted = "Highlighted";
    static constexpr const char* kDefaultPressed = "Pressed";
    static constexpr const char* kDefaultDisabled = "Disabled";

    // A new object with the default names.
    static AnimationTriggers* New();
    // Called by New and by the script constructor; does not allocate the object itself.
    void Construct();

    BrannocString* normalTrigger() const { return m_NormalTrigger; }
    void set_normalTrigger(BrannocString* value) { m_NormalTrigger = value; }
    BrannocString* highlightedTrigger() const { return m_HighlightedTrigger; }
    void set_highlightedTrigger(BrannocString* value) { m_HighlightedTrigger = value; }
    BrannocString* pressedTrigger() const { return m_PressedTrigger; }
    void set_pressedTrigger(BrannocString* value) { m_PressedTrigger = value; }
    BrannocString* disabledTrigger() const { return m_DisabledTrigger; }
    void set_disabledTrigger(BrannocString* value) { m_DisabledTrigger = value; }
};

void RegisterAnimationTriggers(BrannocImage* image);
}
}
