#pragma once

// KorvaEngine.UI.Navigation: how keyboard and controller navigation leaves a selectable, automatically along the
// axes of its mode or to explicit neighbours.
#include <cstdint>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct Selectable;

struct Navigation
{
    // Bit flags: Automatic is both axes.
    enum class Mode : int32_t
    {
        None = 0,
        Horizontal = 1,
        Vertical = 2,
        Automatic = 3,
        Explicit = 4
    };

    int32_t m_Mode;
    Selectable* m_SelectOnUp;
    Selectable* m_SelectOnDown;
    Selectable* m_SelectOnLeft;
    Selectable* m_SelectOnRight;

    static BrannocClass* s_Class;
    static BrannocClass* s_ModeClass;

    Mode mode() const { return Mode(m_Mode); }
    void set_mode(Mode value) { m_Mode = int32_t(value); }
    Selectable* selectOnUp() const { return m_SelectOnUp; }
    void set_selectOnUp(Selectable* value) { m_SelectOnUp = value; }
    Selectable* selectOnDown() const { return m_SelectOnDown; }
    void set_selectOnDown(Selectable* value) { m_SelectOnDown = value; }
    Selectable* selectOnLeft() const { return m_SelectOnLeft; }
    void set_selectOnLeft(Selectable* value) { m_SelectOnLeft = value; }
    Selectable* selectOnRight() const { return m_SelectOnRight; }
    void set_selectOnRight(Selectable* value) { m_SelectOnRight = value; }

    // Mode Automatic, no explicit neighbours.
    static Navigation defaultNavigation();
    // The mode and the four references, as the value type's Equals.
    bool Equals(const Navigation& other) const
    {
        return m_Mode == other.m_Mode && m_SelectOnUp == other.m_SelectOnUp && m_SelectOnDown == other.m_SelectOnDown &&
               m_SelectOnLeft == other.m_SelectOnLeft && m_SelectOnRight == other.m_SelectOnRight;
    }
};

void RegisterNavigation(BrannocImage* image);
}
}
