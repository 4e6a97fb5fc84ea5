/*
 * A plain value of four colours and two floats, reached through accessors that store their
 * argument as given. Nothing here clamps a value, multiplies the colours or announces a change.
 */
#pragma once

// KorvaEngine.UI.ColorBlock: the tint colours of a selectable's states, its colour multiplier and fade time.
#include "KorvaEngine/Color.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct ColorBlock
{
    Color m_NormalColor;
    Color m_HighlightedColor;
    Color m_PressedColor;
    Color m_DisabledColor;
    // Kept apart from the colours, which the getters return unmultiplied.
    float m_ColorMultiplier;
    float m_FadeDuration;

    // Static, so it adds nothing to the layout of an instance.
    static BrannocClass* s_Class;

    Color normalColor() const { return m_NormalColor; }
    void set_normalColor(const Color& value) { m_NormalColor = value; }
    Color highlightedColor() const { return m_HighlightedColor; }
    void set_highlightedColor(const Color& value) { m_HighlightedColor = value; }
    Color pressedColor() const { return m_PressedColor; }
    void set_pressedColor(const Color& value) { m_PressedColor = value; }
    Color disabledColor() const { return m_DisabledColor; }
    void set_disabledColor(const Color& value) { m_DisabledColor = value; }
    float colorMultiplier() const { return m_ColorMultiplier; }
    void set_colorMultiplier(float value) { m_ColorMultiplier = value; }
    float fadeDuration() const { return m_FadeDuration; }
    void set_fadeDuration(float value) { m_FadeDuration = value; }

    // Returned by value, so a caller can edit the result without touching another block.
    static ColorBlock defaultColorBlock();
    // Field-wise equality, as the value type's Equals.
    bool Equals(const ColorBlock& other) const;
};

void RegisterColorBlock(BrannocImage* image);
}
}
