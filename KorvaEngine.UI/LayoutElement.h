/*
 * Declares the component with its seven stored values, inline accessors and the registration
 * function. Getters read a field directly, while setters pass it to the private Set template,
 * defined in the source file, which decides whether SetDirty is called.
 */
#pragma once

// KorvaEngine.UI.LayoutElement: overrides the sizes an object reports to its layout group (a negative value gives
// none), or takes the object out of the group's layout.
#include <cstdint>

#include "KorvaEngine.UI/UIBehaviour.h"

namespace KorvaEngine
{
namespace UI
{
struct LayoutElement : EventSystems::UIBehaviour
{
    // RegisterLayoutElement exposes these fields to the runtime by name and offset, so a renamed
    // or added field has to be changed there too.
    bool m_IgnoreLayout;
    float m_MinWidth;
    float m_MinHeight;
    float m_PreferredWidth;
    float m_PreferredHeight;
    float m_FlexibleWidth;
    float m_FlexibleHeight;

    static BrannocClass* s_Class;
    static constexpr const char* kMenuPath = "Layout/Layout Element";

    void Construct();

    bool ignoreLayout() const { return m_IgnoreLayout; }
    void set_ignoreLayout(bool value) { Set(m_IgnoreLayout, value); }
    float minWidth() const { return m_MinWidth; }
    void set_minWidth(float value) { Set(m_MinWidth, value); }
    float minHeight() const { return m_MinHeight; }
    void set_minHeight(float value) { Set(m_MinHeight, value); }
    float preferredWidth() const { return m_PreferredWidth; }
    void set_preferredWidth(float value) { Set(m_PreferredWidth, value); }
    float preferredHeight() const { return m_PreferredHeight; }
    void set_preferredHeight(float value) { Set(m_PreferredHeight, value); }
    float flexibleWidth() const { return m_FlexibleWidth; }
    void set_flexibleWidth(float value) { Set(m_FlexibleWidth, value); }
    float flexibleHeight() const { return m_FlexibleHeight; }
    void set_flexibleHeight(float value) { Set(m_FlexibleHeight, value); }
    // Fixed for all elements; no field or setter backs it.
    int32_t layoutPriority() const { return 1; }

    void SetDirty();

private:
    template<class T>
    void Set(T& field, T value);
};

void RegisterLayoutElement(BrannocImage* image);
}
}
