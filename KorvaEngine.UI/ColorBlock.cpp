/*
 * Defines a value type with four state colours, a multiplier and a fade duration, and publishes it
 * to the script runtime. Script code reaches a member through a thunk that unboxes the block and
 * reads or writes the member in place. RegisterColorBlock builds the fields from one table and the
 * accessors from another, and needs Color registered beforehand because it reads Color's class
 * pointer.
 */
#include "KorvaEngine.UI/ColorBlock.h"

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* ColorBlock::s_Class = nullptr;

// Channels are written as bytes over 255 to give the 0 to 1 range: 245 becomes about 0.96, 200
// about 0.78.
ColorBlock ColorBlock::defaultColorBlock()
{
    ColorBlock block;
    block.m_NormalColor = Color(255.0f / 255.0f, 255.0f / 255.0f, 255.0f / 255.0f, 255.0f / 255.0f);
    block.m_HighlightedColor = Color(245.0f / 255.0f, 245.0f / 255.0f, 245.0f / 255.0f, 255.0f / 255.0f);
    block.m_PressedColor = Color(200.0f / 255.0f, 200.0f / 255.0f, 200.0f / 255.0f, 255.0f / 255.0f);
    // The same grey as the pressed colour; only the alpha of 128 / 255, about 0.5, sets it apart.
    block.m_DisabledColor = Color(200.0f / 255.0f, 200.0f / 255.0f, 200.0f / 255.0f, 128.0f / 255.0f);
    block.m_ColorMultiplier = 1.0f;
    block.m_FadeDuration = 0.1f;
    return block;
}

namespace
{
// Exact comparison without tolerance, so two colours that differ by a rounding error are unequal,
// and a NaN channel makes a colour unequal even to itself.
bool ColorBlockSameColor(const Color& a, const Color& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// The member is a template argument, so one body serves the colours and the floats, and the boxing
// is chosen at compile time.
template<class T, T ColorBlock::*Member>
BrannocObject* ColorBlockGetThunk(BrannocObject* self, void**)
{
    const T& value = brannoc::Unbox<ColorBlock>(self).*Member;
    if constexpr (std::is_same_v<T, float>)
        return brannoc::BoxSingle(value);
    else
        return brannoc::Box(Color::s_Class, value);
}

// Unbox gives a reference into the box, so the assignment changes the boxed block itself and not a
// copy. The value is stored unchecked: the multiplier's range is attached as an attribute and is
// not enforced here.
template<class T, T ColorBlock::*Member>
BrannocObject* ColorBlockSetThunk(BrannocObject* self, void** args)
{
    brannoc::Unbox<ColorBlock>(self).*Member = *static_cast<T*>(args[0]);
    return nullptr;
}

BrannocObject* ColorBlockDefaultThunk(BrannocObject*, void**)
{
    return brannoc::Box(ColorBlock::s_Class, ColorBlock::defaultColorBlock());
}
}

// Compares the six members and stops at the first difference. A member added to the struct has to
// be added here too, or blocks differing only in it would count as equal.
bool ColorBlock::Equals(const ColorBlock& other) const
{
    return ColorBlockSameColor(m_NormalColor, other.m_NormalColor) &&
           ColorBlockSameColor(m_HighlightedColor, other.m_HighlightedColor) &&
           ColorBlockSameColor(m_PressedColor, other.m_PressedColor) &&
           ColorBlockSameColor(m_DisabledColor, other.m_DisabledColor) &&
           m_ColorMultiplier == other.m_ColorMultiplier && m_FadeDuration == other.m_FadeDuration;
}

void RegisterColorBlock(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Size and alignment come from the C++ struct, because the thunks treat the boxed data as a
    // ColorBlock and the offsets below are taken from it.
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "ColorBlock",
                                                       .flags = brannoc::kClassValueType | brannoc::kClassSerializable,
                                                       .size = sizeof(ColorBlock),
                                                       .alignment = alignof(ColorBlock)});
    ColorBlock::s_Class = klass;
    // A null formerName has a second effect: the loop below then gives the field a RangeAttribute
    // instead of a former name.
    struct FieldRow
    {
        const char* name;
        const char* formerName;
        BrannocClass* type;
        size_t offset;
    };
    // Only m_ColorMultiplier has no former name. A new row with nullptr would receive the range as
    // well, so the loop needs changing if that is not wanted.
    const FieldRow fields[] = {
        {"m_NormalColor", "normalColor", Color::s_Class, brannoc::FieldOffset(&ColorBlock::m_NormalColor)},
        {"m_HighlightedColor", "highlightedColor", Color::s_Class, brannoc::FieldOffset(&ColorBlock::m_HighlightedColor)},
        {"m_PressedColor", "pressedColor", Color::s_Class, brannoc::FieldOffset(&ColorBlock::m_PressedColor)},
        {"m_DisabledColor", "disabledColor", Color::s_Class, brannoc::FieldOffset(&ColorBlock::m_DisabledColor)},
        {"m_ColorMultiplier", nullptr, core.Single, brannoc::FieldOffset(&ColorBlock::m_ColorMultiplier)},
        {"m_FadeDuration", "fadeDuration", core.Single, brannoc::FieldOffset(&ColorBlock::m_FadeDuration)},
    };
    for (const FieldRow& row : fields)
    {
        BrannocClassField* field = UIField(klass, row.name, row.type, row.offset, BRANNOC_FIELD_PRIVATE, true);
        if (row.formerName != nullptr)
            FormerlySerializedAsAttribute::AddTo(field, row.formerName);
        else // the inspector's range 1 to 5
            brannoc::AddAttribute(field, brannoc_class_from_name(brannoc_class_get_image(Color::s_Class),
                                                                 "KorvaEngine", "RangeAttribute"));
    }
    BrannocType* colorType = UITypeOf(Color::s_Class);
    BrannocType* floatType = UITypeOf(core.Single);
    // Getters carry only a return type and setters only a parameter. The last entry is static, as
    // its thunk builds a fresh default block and ignores self.
    const brannoc::MethodDesc methods[] = {
        {.name = "get_normalColor", .thunk = &ColorBlockGetThunk<Color, &ColorBlock::m_NormalColor>, .returnType = colorType},
        {.name = "set_normalColor", .thunk = &ColorBlockSetThunk<Color, &ColorBlock::m_NormalColor>, .parameters = {colorType}},
        {.name = "get_highlightedColor",
         .thunk = &ColorBlockGetThunk<Color, &ColorBlock::m_HighlightedColor>,
         .returnType = colorType},
        {.name = "set_highlightedColor",
         .thunk = &ColorBlockSetThunk<Color, &ColorBlock::m_HighlightedColor>,
         .parameters = {colorType}},
        {.name = "get_pressedColor", .thunk = &ColorBlockGetThunk<Color, &ColorBlock::m_PressedColor>, .returnType = colorType},
        {.name = "set_pressedColor", .thunk = &ColorBlockSetThunk<Color, &ColorBlock::m_PressedColor>, .parameters = {colorType}},
        {.name = "get_disabledColor", .thunk = &ColorBlockGetThunk<Color, &ColorBlock::m_DisabledColor>, .returnType = colorType},
        {.name = "set_disabledColor",
         .thunk = &ColorBlockSetThunk<Color, &ColorBlock::m_DisabledColor>,
         .parameters = {colorType}},
        {.name = "get_colorMultiplier",
         .thunk = &ColorBlockGetThunk<float, &ColorBlock::m_ColorMultiplier>,
         .returnType = floatType},
        {.name = "set_colorMultiplier",
         .thunk = &ColorBlockSetThunk<float, &ColorBlock::m_ColorMultiplier>,
         .parameters = {floatType}},
        {.name = "get_fadeDuration", .thunk = &ColorBlockGetThunk<float, &ColorBlock::m_FadeDuration>, .returnType = floatType},
        {.name = "set_fadeDuration", .thunk = &ColorBlockSetThunk<float, &ColorBlock::m_FadeDuration>, .parameters = {floatType}},
        {.name = "get_defaultColorBlock",
         .thunk = &ColorBlockDefaultThunk,
         .returnType = UITypeOf(klass),
         .flags = brannoc::kMethodStatic},
    };
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}
