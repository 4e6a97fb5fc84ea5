#pragma once

// KorvaEngine.UI.SpriteState: the sprites a selectable's image shows in the highlighted, pressed and disabled states.
#include "KorvaEngine/Sprite.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct SpriteState
{
    Sprite* m_HighlightedSprite;
    Sprite* m_PressedSprite;
    Sprite* m_DisabledSprite;

    static BrannocClass* s_Class;

    Ref<Sprite> highlightedSprite() const { return Ref<Sprite>(m_HighlightedSprite); }
    void set_highlightedSprite(Sprite* value) { m_HighlightedSprite = value; }
    Ref<Sprite> pressedSprite() const { return Ref<Sprite>(m_PressedSprite); }
    void set_pressedSprite(Sprite* value) { m_PressedSprite = value; }
    Ref<Sprite> disabledSprite() const { return Ref<Sprite>(m_DisabledSprite); }
    void set_disabledSprite(Sprite* value) { m_DisabledSprite = value; }

    // Reference equality of the three sprites, as the value type's Equals.
    bool Equals(const SpriteState& other) const
    {
        return m_HighlightedSprite == other.m_HighlightedSprite && m_PressedSprite == other.m_PressedSprite &&
               m_DisabledSprite == other.m_DisabledSprite;
    }
};

void RegisterSpriteState(BrannocImage* image);
}
}
