/*
 * Describes the SpriteState value type to the script runtime: three sprite references, each with a
 * getter and a setter. Two thunk templates take the member to use as a template argument, so one
 * body serves all three fields. RegisterSpriteState defines the class first, then its fields, then
 * its methods; Sprite must have been registered before, since its class gives the field and method
 * types.
 */
#include "KorvaEngine.UI/SpriteState.h"

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* SpriteState::s_Class = nullptr;

namespace
{
// Self is a boxed SpriteState, so it is unboxed to reach the struct. The reference passes through
// Ref, as it does in the C++ accessors.
template<Sprite* SpriteState::*Member>
BrannocObject* SpriteStateGetThunk(BrannocObject* self, void**)
{
    return Ref<Sprite>(brannoc::Unbox<SpriteState>(self).*Member).Get();
}

template<Sprite* SpriteState::*Member>
BrannocObject* SpriteStateSetThunk(BrannocObject* self, void** args)
{
    // Unbox yields a reference into the box, so the assignment changes the caller's struct and not
    // a temporary. The sprite is a reference argument, so args[0] is the pointer itself.
    brannoc::Unbox<SpriteState>(self).*Member = static_cast<Sprite*>(args[0]);
    return nullptr;
}
}

void RegisterSpriteState(BrannocImage* image)
{
    // Size and alignment come from the C++ struct, so the runtime lays the value out exactly as
    // the native code reads it.
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "SpriteState",
                                                       .flags = brannoc::kClassValueType | brannoc::kClassSerializable,
                                                       .size = sizeof(SpriteState),
                                                       .alignment = alignof(SpriteState)});
    SpriteState::s_Class = klass;
    BrannocClassField* highlighted = UIField(klass, "m_HighlightedSprite", Sprite::s_Class,
                                             brannoc::FieldOffset(&SpriteState::m_HighlightedSprite),
                                             BRANNOC_FIELD_PRIVATE, true);
    // This field has two former names, and both are listed so that data saved under either one
    // still loads. The other two fields have one each.
    FormerlySerializedAsAttribute::AddTo(highlighted, "m_SelectedSprite");
    FormerlySerializedAsAttribute::AddTo(highlighted, "highlightedSprite");
    FormerlySerializedAsAttribute::AddTo(UIField(klass, "m_PressedSprite", Sprite::s_Class,
                                                 brannoc::FieldOffset(&SpriteState::m_PressedSprite),
                                                 BRANNOC_FIELD_PRIVATE, true),
                                         "pressedSprite");
    FormerlySerializedAsAttribute::AddTo(UIField(klass, "m_DisabledSprite", Sprite::s_Class,
                                                 brannoc::FieldOffset(&SpriteState::m_DisabledSprite),
                                                 BRANNOC_FIELD_PRIVATE, true),
                                         "disabledSprite");
    BrannocType* spriteType = UITypeOf(Sprite::s_Class);
    // Each row must name the same member in its thunk as in its method name; the compiler cannot
    // catch a mix-up, since all three members have the same type.
    const brannoc::MethodDesc methods[] = {
        {.name = "get_highlightedSprite",
         .thunk = &SpriteStateGetThunk<&SpriteState::m_HighlightedSprite>,
         .returnType = spriteType},
        {.name = "set_highlightedSprite",
         .thunk = &SpriteStateSetThunk<&SpriteState::m_HighlightedSprite>,
         .parameters = {spriteType}},
        {.name = "get_pressedSprite", .thunk = &SpriteStateGetThunk<&SpriteState::m_PressedSprite>, .returnType = spriteType},
        {.name = "set_pressedSprite",
         .thunk = &SpriteStateSetThunk<&SpriteState::m_PressedSprite>,
         .parameters = {spriteType}},
        {.name = "get_disabledSprite",
         .thunk = &SpriteStateGetThunk<&SpriteState::m_DisabledSprite>,
         .returnType = spriteType},
        {.name = "set_disabledSprite",
         .thunk = &SpriteStateSetThunk<&SpriteState::m_DisabledSprite>,
         .parameters = {spriteType}},
    };
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}
